#pragma once

#include <QByteArray>

#include <png.h>

// A PNG read back by libpng in its own format (grey or RGB, 8 bits), for comparing pixel by
// pixel; empty pixels when libpng refuses the bytes.
struct DecodedPng
{
    int width = 0;
    int height = 0;
    int channels = 0;
    QByteArray pixels;

    static DecodedPng read(const QByteArray &bytes)
    {
        DecodedPng decoded;
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes.constData(), size_t(bytes.size())))
            return decoded;
        // Keep the file's own colour type: grey stays grey, RGB stays RGB.
        const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
        const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
        image.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
        QByteArray pixels(qsizetype(PNG_IMAGE_SIZE(image)), '\0');
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
            png_image_free(&image);
            return decoded;
        }
        decoded.width = int(image.width);
        decoded.height = int(image.height);
        // An alpha channel would be a fault of the encoder; it shows as 0 channels.
        decoded.channels = alpha ? 0 : (colour ? 3 : 1);
        decoded.pixels = pixels;
        return decoded;
    }
};
