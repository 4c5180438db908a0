/*
 * Builds an address control from four frameless line edits side by side inside one sunken frame,
 * with the dots painted between them rather than held by widgets. The widget filters every field's
 * events itself. The textEdited handler holds a value to 255 and moves on after three digits,
 * recording the field it moved to in m_movedOnTo. The filter then uses and clears that record, so
 * the dot typed next is swallowed. Address and SetAddress convert between the fields and one
 * 32-bit value. LayOut and paintEvent use the same cell arithmetic, so fields and dots stay
 * aligned.
 */
#include <korvo/dialogkit/Ipv4AddressEdit.h>

#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionFrame>
#include <algorithm>
#include <utility>

namespace dlgkit {

Ipv4AddressEdit::Ipv4AddressEdit(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground);
    for (int i = 0; i < 4; ++i) {
        auto* field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("field%1").arg(i + 1));
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(3);
        field->setValidator(new QIntValidator(0, 255, field));
        field->installEventFilter(this);
        // textEdited fires only for the operator's own edits, not for setText, so SetAddress and
        // Clear never move the focus or record a move.
        connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            // The validator lets "999" through as an intermediate state; the
            // field holds at most 255, as the platform's address control does.
            if (text.toUInt() > 255) m_fields[i]->setText(QStringLiteral("255"));
            if (text.size() == 3 && i < 3) {
                m_fields[i + 1]->setFocus();
                m_fields[i + 1]->selectAll();
                m_movedOnTo = i + 1;
            }
        });
        m_fields[i] = field;
    }
    // Focusing the control, by tab or setFocus, puts the cursor into the first field.
    setFocusProxy(m_fields[0]);
    LayOut();
}

std::uint32_t Ipv4AddressEdit::Address() const {
    std::uint32_t address = 0;
    for (const QLineEdit* field : m_fields) {
        // Blank gives 0; a text set around the validator is held to 255.
        address = (address << 8) | std::min(field->text().toUInt(), 255u);
    }
    return address;
}

void Ipv4AddressEdit::SetAddress(std::uint32_t address) {
    for (int i = 0; i < 4; ++i) {
        // Field i takes the byte at shift 24 - 8i: 0xC0A80001 shows 192, 168, 0, 1.
        m_fields[i]->setText(QString::number((address >> (24 - 8 * i)) & 0xFFu));
    }
}

void Ipv4AddressEdit::Clear() {
    for (QLineEdit* field : m_fields) field->clear();
}

int Ipv4AddressEdit::IndexOf(QObject* field) const {
    for (int i = 0; i < 4; ++i) {
        if (m_fields[i] == field) return i;
    }
    return -1;
}

bool Ipv4AddressEdit::eventFilter(QObject* watched, QEvent* event) {
    const int index = IndexOf(watched);
    // Leaving the moved-to field forgets the move, so a dot typed there after coming back moves on
    // as usual.
    if (index >= 0 && event->type() == QEvent::FocusOut && index == m_movedOnTo) m_movedOnTo = -1;
    if (index >= 0 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool dot = key->key() == Qt::Key_Period || key->key() == Qt::Key_Comma;
        // The dot an operator types after three digits belongs to the move
        // the field already made: typing "127.100.1.5" gives that address.
        const bool movedOnByItself = std::exchange(m_movedOnTo, -1) == index;
        // The exchange clears the record on every key, so only the key right after the move can be
        // swallowed; a digit typed first makes a later dot move on.
        if (dot && movedOnByItself) return true;
        // In the last field a dot is not handled here but passed on to the field itself.
        if (dot && index < 3) {
            m_fields[index + 1]->setFocus();
            m_fields[index + 1]->selectAll();
            return true;
        }
        // Backspace at the start of a field, with nothing selected, goes to the end of the
        // previous field without deleting anything there.
        if (key->key() == Qt::Key_Backspace && index > 0 && m_fields[index]->cursorPosition() == 0 &&
            !m_fields[index]->hasSelectedText()) {
            m_fields[index - 1]->setFocus();
            m_fields[index - 1]->end(false);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Ipv4AddressEdit::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut();
}

void Ipv4AddressEdit::LayOut() {
    // Four equal cells; the dots sit on the borders between them.
    const QRect inner = rect().adjusted(2, 2, -2, -2);
    // A 104-pixel-wide control gives inner width 100 and cell 25; field i sits at 2 + 25i + 2 and
    // is 21 wide, leaving room for a dot at each border.
    const int cell = inner.width() / 4;
    for (int i = 0; i < 4; ++i) {
        m_fields[i]->setGeometry(inner.x() + i * cell + 2, inner.y(), cell - 4, inner.height());
    }
}

void Ipv4AddressEdit::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);
    const QRect inner = rect().adjusted(2, 2, -2, -2);
    const int cell = inner.width() / 4;
    // The dots take the disabled text colour when the control is disabled, matching the fields.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    for (int i = 1; i < 4; ++i) {
        const QRect dot(inner.x() + i * cell - 3, inner.y(), 6, inner.height());
        painter.drawText(dot, Qt::AlignCenter, QStringLiteral("."));
    }
}

}  // namespace dlgkit
