#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvik::ui {

// An RGBA image (4 bytes per pixel, rows top to bottom) with a change notification.
class TBitmap {
  public:
    using TChangeEvent = std::function<void(TBitmap& Sender)>;

    TBitmap() = default;
    TBitmap(int32_t AWidth, int32_t AHeight);
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int32_t GetWidth() const { return FWidth; }
    int32_t GetHeight() const { return FHeight; }
    bool IsEmpty() const { return FWidth <= 0 || FHeight <= 0; }
    const std::vector<uint8_t>& GetPixels() const { return FPixels; }

    // Resizes to AWidth x AHeight transparent pixels.
    void SetSize(int32_t AWidth, int32_t AHeight);
    // Replaces size and pixels; false when the pixel count does not match the size.
    bool SetPixels(int32_t AWidth, int32_t AHeight, std::vector<uint8_t> APixels);
    uint32_t GetPixel(int32_t X, int32_t Y) const;  // 0xRRGGBBAA
    void SetPixel(int32_t X, int32_t Y, uint32_t Rgba);

    // Copies Source's content; fires the notification, also when Source is this bitmap.
    void Assign(const TBitmap& Source);

    std::vector<uint8_t> SaveToPng() const;
    bool LoadFromPng(const std::vector<uint8_t>& Data, std::string& Error);
    bool SaveToFile(const std::string& Path, std::string& Error) const;
    bool LoadFromFile(const std::string& Path, std::string& Error);

    void SetOnChange(TChangeEvent Handler) { FOnChange = std::move(Handler); }
    // Fires the notification; call after changing pixels with SetPixel.
    void Changed();

  private:
    size_t Offset(int32_t X, int32_t Y) const;

    int32_t FWidth = 0;
    int32_t FHeight = 0;
    std::vector<uint8_t> FPixels;
    TChangeEvent FOnChange;
};

}  // namespace tarvik::ui
