/*
 * Draws a check box whose text wraps, by painting the indicator and the text itself. hitButton
 * widens the clickable area to the whole rectangle.
 */
#include <korvo/dialogkit/MultiLineCheckBox.h>

#include <QPainter>
#include <QStyleOptionButton>

namespace dlgkit {

bool MultiLineCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void MultiLineCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();  // the style would draw it on one line
    const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    QStyleOptionButton box = option;
    // The indicator is moved to the top so it lines up with the first line of text instead of the
    // vertical middle.
    box.rect = QRect(indicator.x(), 0, indicator.width(), indicator.height());
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &painter, this);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The focus frame takes the widget's whole rectangle from initFrom, since no text
        // rectangle is computed.
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
    // With the indicator's right edge at 12 and a label spacing of 4, the text starts at 17 and
    // wraps within the rest of the width.
    const int left = indicator.right() + 1 + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(QRect(left, 0, width() - left, height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     text());
}

}  // namespace dlgkit
