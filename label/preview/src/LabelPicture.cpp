/*
 * Draws a unit's label into a QImage with QPainter and writes it as a PNG. DrawLabel first makes
 * sure a QGuiApplication exists, then lays out text and barcodes in the coordinates of a label at
 * 8 dots per millimetre and lets the painter scale them to the configured density. Each barcode is
 * rendered by zint into its own RGB bitmap, copied into a QImage and drawn; a barcode that fails
 * to encode adds its message to the shared error text and is left out. DrawLabelPng keeps those
 * barcode messages apart and reports them only once the file is written.
 */
#include <korvo/label/preview/LabelPicture.h>

#include <cstdlib>
#include <memory>

#include <QFont>
#include <QGuiApplication>
#include <QPainter>

#include <zint.h>

namespace korvo::label {
namespace {

using Symbol = std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)>;

// The symbol as zint draws it (2 pixels a module at scale 1); null with
// `error` set when the text cannot be encoded.
QImage Barcode(int symbology, const std::string& text, std::string* error) {
    // The unique_ptr deletes the zint symbol, and its bitmap with it, on every return path.
    Symbol symbol(ZBarcode_Create(), &ZBarcode_Delete);
    symbol->symbology = symbology;
    symbol->input_mode = UNICODE_MODE;
    symbol->show_hrt = 0;
    symbol->scale = 1.0f;
    symbol->whitespace_width = 0;
    if (symbology == BARCODE_QRCODE) symbol->option_1 = 2;  // error correction M, as the template's ^BQN,2
    // zint returns values below ZINT_ERROR for warnings, which still yield a bitmap, so only rc >=
    // ZINT_ERROR drops the barcode.
    const int rc = ZBarcode_Encode_and_Buffer(symbol.get(), reinterpret_cast<const unsigned char*>(text.data()),
                                              static_cast<int>(text.size()), 0);
    if (rc >= ZINT_ERROR) {
        // The messages of several failed barcodes are joined with "; " in one string; the first
        // carries no separator.
        if (error != nullptr) *error += std::string(error->empty() ? "" : "; ") + symbol->errtxt;
        return {};
    }
    // The row stride is three bytes a pixel, matching zint's packed RGB bitmap: a bitmap 100
    // pixels wide has rows of 300 bytes.
    QImage image(symbol->bitmap, symbol->bitmap_width, symbol->bitmap_height, 3 * symbol->bitmap_width,
                 QImage::Format_RGB888);
    return image.copy();  // the bitmap goes with the symbol
}

// argc and argv are static because QGuiApplication keeps references to them for its whole life;
// the application object itself lives until the program exits.
void EnsureGuiApplication() {
    if (QGuiApplication::instance() != nullptr) return;
    // Offscreen is only a default: both the getenv check and setenv's overwrite flag of 0 leave a
    // platform the user set untouched.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "korvo";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
}

}  // namespace

QImage DrawLabel(const LabelFields& fields, const LabelSettings& settings, std::string* error) {
    EnsureGuiApplication();
    // Laid out in the template's dots at 8 per millimetre, scaled to the settings.
    const double scale = settings.dotsPerMm / 8.0;
    // The picture is sized in real pixels, not layout dots: 80 mm at 12 dots per millimetre gives
    // 960 pixels wide, and the painter's scale of 1.5 stretches the layout to fill it.
    QImage picture(settings.widthMm * settings.dotsPerMm, settings.heightMm * settings.dotsPerMm,
                   QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.scale(scale, scale);
    painter.setPen(Qt::black);
    // Each text box is 640 layout dots wide, the width of an 80 mm label at 8 dots per millimetre,
    // and six dots taller than the font so descenders are not cut off.
    const auto text = [&](int x, int y, int height, const std::string& line, bool bold) {
        QFont font("Sans");
        font.setPixelSize(height);
        font.setBold(bold);
        painter.setFont(font);
        painter.drawText(QRect(x, y, 640, height + 6), Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(line));
    };
    text(20, 8, 26, fields.model, true);
    std::string second = fields.date + "  " + fields.station;
    if (!fields.range.empty()) second += "  " + fields.range;
    text(20, 40, 20, second, false);
    const auto bars = [&](int y, const std::string& value) {
        const QImage code = Barcode(BARCODE_CODE128, value, error);
        if (!code.isNull()) painter.drawImage(QRect(20, y, code.width(), 50), code);
        // The value is roughly centred under its barcode by counting about 6 layout dots per half
        // character: a 200-dot barcode and a 10-character SN start the text at 20 + 100 - 60 = 60.
        // With no barcode the text starts at the left edge, x 20.
        text(20 + (code.isNull() ? 0 : code.width() / 2 - static_cast<int>(value.size()) * 6), y + 54, 20, value,
             false);
    };
    bars(70, fields.sn);
    bars(160, fields.mac);
    const QImage qr = Barcode(BARCODE_QRCODE, QrText(fields), error);
    // The QR bitmap is drawn at twice zint's size, at layout x 500, to the right of the text.
    if (!qr.isNull()) painter.drawImage(QRect(500, 10, qr.width() * 2, qr.height() * 2), qr);
    if (fields.copy) text(490, 256, 44, "COPY", true);
    painter.end();
    return picture;
}

bool DrawLabelPng(const LabelFields& fields, const LabelSettings& settings, const std::string& path,
                  std::string* error) {
    // Barcode failures go into a separate string, so a failed write reports only its own reason
    // and barcode messages reach `error` only after the file was written.
    std::string barcodeError;
    const QImage picture = DrawLabel(fields, settings, &barcodeError);
    if (!picture.save(QString::fromStdString(path), "PNG")) {
        *error = "the picture cannot be written to " + path;
        return false;
    }
    if (!barcodeError.empty()) *error = barcodeError;
    return true;
}

}  // namespace korvo::label
