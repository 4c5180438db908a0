// The picture of a unit's label, as the shipped template lays it out: the
// window shows it and `korvo-cli label preview` writes it. Drawn with QtGui,
// the barcodes by libzint (Code 128 of the SN and of the MAC, a QR code of
// both, the same texts the printed label carries: label/LabelTemplate.h).
//
// Needs a QGuiApplication; DrawLabelPng makes an offscreen one when the
// program has none. The GUI thread only, as QPainter on text requires.
#pragma once

#include <string>

#include <QImage>

#include <korvo/label/LabelSettings.h>
#include <korvo/label/LabelTemplate.h>

namespace korvo::label {

// The label at `settings`' size and dots per millimetre; a barcode that
// cannot encode its text (an SN outside Latin-1 for Code 128) is left out,
// with the reason in `error` (the picture is still drawn).
QImage DrawLabel(const LabelFields& fields, const LabelSettings& settings, std::string* error);

// Draws the label and writes it as a PNG to `path`; false with `error` set
// when it cannot be written.
bool DrawLabelPng(const LabelFields& fields, const LabelSettings& settings, const std::string& path,
                  std::string* error);

}  // namespace korvo::label
