// PNG encoding and decoding of TBitmap through Qt's image classes.
#include <QBuffer>
#include <QImage>

#include "Bitmap.h"

namespace tarvik::ui {

std::vector<uint8_t> TBitmap::SaveToPng() const {
    QImage image(FWidth, FHeight, QImage::Format_RGBA8888);
    for (int32_t y = 0; y < FHeight; ++y) {
        std::copy_n(FPixels.data() + static_cast<size_t>(y) * static_cast<size_t>(FWidth) * 4,
                    static_cast<size_t>(FWidth) * 4, image.scanLine(y));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

bool TBitmap::LoadFromPng(const std::vector<uint8_t>& Data, std::string& Error) {
    QImage image;
    if (!image.loadFromData(Data.data(), static_cast<int>(Data.size()), "PNG")) {
        Error = "not a PNG image";
        return false;
    }
    image.convertTo(QImage::Format_RGBA8888);
    std::vector<uint8_t> pixels(static_cast<size_t>(image.width()) *
                                static_cast<size_t>(image.height()) * 4);
    const size_t rowBytes = static_cast<size_t>(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y) {
        std::copy_n(image.constScanLine(y), rowBytes,
                    pixels.data() + static_cast<size_t>(y) * rowBytes);
    }
    return SetPixels(image.width(), image.height(), std::move(pixels));
}

}  // namespace tarvik::ui
