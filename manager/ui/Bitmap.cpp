/*
 * Keeps an image's size and pixel bytes in step and moves them to and from disk as PNG data.
 * Resizing, replacing and copying set width, height and buffer together and then call Changed,
 * while single-pixel writes leave that call to the caller. SaveToFile writes what SaveToPng
 * encodes, and LoadFromFile hands the bytes it read to LoadFromPng, which stores the result
 * through SetPixels.
 */
#include "Bitmap.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarvik::ui {

namespace {

size_t PixelBytes(int32_t Width, int32_t Height) {
    if (Width <= 0 || Height <= 0) {
        return 0;
    }
    // Widening before multiplying keeps large sizes from overflowing int32_t: 30000 x 30000 x 4 is
    // 3,600,000,000 bytes.
    return static_cast<size_t>(Width) * static_cast<size_t>(Height) * 4;
}

}  // namespace

TBitmap::TBitmap(int32_t AWidth, int32_t AHeight) {
    SetSize(AWidth, AHeight);
}

void TBitmap::SetSize(int32_t AWidth, int32_t AHeight) {
    FWidth = AWidth > 0 ? AWidth : 0;
    FHeight = AHeight > 0 ? AHeight : 0;
    FPixels.assign(PixelBytes(FWidth, FHeight), 0);
    Changed();
}

bool TBitmap::SetPixels(int32_t AWidth, int32_t AHeight, std::vector<uint8_t> APixels) {
    // The check comes before any member changes, so a refused buffer leaves the bitmap as it was
    // and fires no notification.
    if (APixels.size() != PixelBytes(AWidth, AHeight)) {
        return false;
    }
    FWidth = AWidth > 0 ? AWidth : 0;
    FHeight = AHeight > 0 ? AHeight : 0;
    FPixels = std::move(APixels);
    Changed();
    return true;
}

size_t TBitmap::Offset(int32_t X, int32_t Y) const {
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) {
        throw std::out_of_range("pixel outside the bitmap");
    }
    // Column 3 of row 2 in a bitmap 10 wide starts at byte (2 * 10 + 3) * 4 = 92.
    return (static_cast<size_t>(Y) * static_cast<size_t>(FWidth) + static_cast<size_t>(X)) * 4;
}

uint32_t TBitmap::GetPixel(int32_t X, int32_t Y) const {
    const size_t at = Offset(X, Y);
    return (uint32_t{FPixels[at]} << 24) | (uint32_t{FPixels[at + 1]} << 16) |
           (uint32_t{FPixels[at + 2]} << 8) | uint32_t{FPixels[at + 3]};
}

void TBitmap::SetPixel(int32_t X, int32_t Y, uint32_t Rgba) {
    const size_t at = Offset(X, Y);
    FPixels[at] = static_cast<uint8_t>(Rgba >> 24);
    FPixels[at + 1] = static_cast<uint8_t>(Rgba >> 16);
    FPixels[at + 2] = static_cast<uint8_t>(Rgba >> 8);
    FPixels[at + 3] = static_cast<uint8_t>(Rgba);
}

void TBitmap::Assign(const TBitmap& Source) {
    // FOnChange is not copied: each bitmap keeps its own handler.
    if (&Source != this) {
        FWidth = Source.FWidth;
        FHeight = Source.FHeight;
        FPixels = Source.FPixels;
    }
    Changed();
}

void TBitmap::Changed() {
    if (FOnChange) {
        FOnChange(*this);
    }
}

bool TBitmap::SaveToFile(const std::string& Path, std::string& Error) const {
    const std::vector<uint8_t> png = SaveToPng();
    // Writing beside the target and renaming afterwards keeps an existing file at Path intact when
    // the write fails.
    const std::string temp = Path + ".tmp";
    {
        // The enclosing block closes the stream before the rename.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png.data()),
                  static_cast<std::streamsize>(png.size()));
        if (!out.flush()) {
            Error = "cannot write " + temp;
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), Path.c_str()) != 0) {
        Error = "cannot rename " + temp + " to " + Path;
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool TBitmap::LoadFromFile(const std::string& Path, std::string& Error) {
    std::ifstream in(Path, std::ios::binary);
    if (!in) {
        Error = "cannot open " + Path;
        return false;
    }
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    return LoadFromPng(data, Error);
}

}  // namespace tarvik::ui
