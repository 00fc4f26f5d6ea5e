// PNG encoding and decoding of TBitmap through libpng's simplified interface.
#include <png.h>

#include "Bitmap.h"

namespace tarvik::ui {

std::vector<uint8_t> TBitmap::SaveToPng() const {
    // libpng refuses an image without rows or columns, so an empty bitmap gives no bytes, the same
    // result as a failed encoding.
    if (IsEmpty()) {
        return {};
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(FWidth);
    image.height = static_cast<png_uint_32>(FHeight);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first call measures, the second writes.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, FPixels.data(), 0, nullptr)) {
        return {};
    }
    std::vector<uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, FPixels.data(), 0, nullptr)) {
        return {};
    }
    // The second call sets size to the bytes it wrote.
    png.resize(size);
    return png;
}

bool TBitmap::LoadFromPng(const std::vector<uint8_t>& Data, std::string& Error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (Data.empty() || !png_image_begin_read_from_memory(&image, Data.data(), Data.size())) {
        Error = "not a PNG image";
        return false;
    }
    // Set after the header was read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it: 10 x 5 RGBA pixels need 200 bytes.
    image.format = PNG_FORMAT_RGBA;
    // Decoding into a local buffer keeps the current image when the data is damaged.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        Error = "not a PNG image";
        return false;
    }
    return SetPixels(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height),
                     std::move(pixels));
}

}  // namespace tarvik::ui
