// QR codes drawn as PNG: libqrencode gives the modules, zlib compresses the image rows.
#include "qr_png.h"

#include <qrencode.h>
#include <zlib.h>

#include <memory>

namespace rsspsim {
namespace {

void putU32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void putChunk(Bytes& out, const char* type, const Bytes& data) {
  putU32(out, static_cast<uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  putU32(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// An 8-bit grey-scale PNG of `pixels` (rows of `width` bytes, no filter bytes yet).
Bytes encodePng(const Bytes& pixels, int width, int height) {
  Bytes raw;
  raw.reserve(pixels.size() + static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter type None
    auto row = pixels.begin() + static_cast<std::ptrdiff_t>(y) * width;
    raw.insert(raw.end(), row, row + width);
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packedSize);
  if (compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
    return {};
  packed.resize(packedSize);

  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  putU32(header, static_cast<uint32_t>(width));
  putU32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 0, 0, 0, 0});  // depth 8, grey, deflate, no filter, no interlace
  putChunk(png, "IHDR", header);
  putChunk(png, "IDAT", packed);
  putChunk(png, "IEND", {});
  return png;
}

}  // namespace

Bytes qrCodePng(const std::string& text, int width, int height) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!code) return {};
  const int modules = code->width + 8;  // four modules of quiet zone on each side
  const int scale = std::min(width, height) / modules;
  if (scale < 1) return {};
  const int left = (width - modules * scale) / 2 + 4 * scale;
  const int top = (height - modules * scale) / 2 + 4 * scale;
  Bytes pixels(static_cast<size_t>(width) * static_cast<size_t>(height), 0xff);
  for (int y = 0; y < code->width * scale; ++y)
    for (int x = 0; x < code->width * scale; ++x)
      if (code->data[(y / scale) * code->width + x / scale] & 1)
        pixels[static_cast<size_t>(top + y) * static_cast<size_t>(width) +
               static_cast<size_t>(left + x)] = 0;
  return encodePng(pixels, width, height);
}

}  // namespace rsspsim
