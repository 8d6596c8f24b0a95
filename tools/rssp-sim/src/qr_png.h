// A QR code of a text as a grey-scale PNG of a given size.
#pragma once

#include <string>

#include "pki.h"

namespace rsspsim {

// The QR code of `text` (error correction M), drawn with a quiet zone of four modules and scaled
// to fit `width` x `height` pixels (centred on white). Empty when the text does not fit a code or
// the size is too small for one pixel per module.
Bytes qrCodePng(const std::string& text, int width, int height);

}  // namespace rsspsim
