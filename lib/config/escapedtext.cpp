#include "config/escapedtext.h"

namespace {
bool visible(char32_t point)
{
    // Latin-1 controls (C0, DEL, C1) first: a C1 byte such as 0x9B acts as
    // an escape sequence on some terminals.
    if (point < 0x20 || (point >= 0x7F && point < 0xA0))
        return false;
    // Separators of lines and paragraphs, direction overrides, unassigned
    // and surrogate code points: none is safe to print as it stands.
    const QChar::Category category = QChar::category(point);
    switch (category) {
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Format:
    case QChar::Other_NotAssigned:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
        return false;
    default:
        return true;
    }
}
} // namespace

EscapedText::EscapedText(QStringView raw)
{
    escaped.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        char32_t point = raw.at(i).unicode();
        // A whole pair is one code point; a lone half is escaped by itself.
        if (QChar::isHighSurrogate(point) && i + 1 < raw.size() && raw.at(i + 1).isLowSurrogate()) {
            point = QChar::surrogateToUcs4(raw.at(i), raw.at(i + 1));
            ++i;
        }
        if (point == u'\\')
            escaped += QLatin1String("\\\\");
        else if (visible(point))
            escaped += QString::fromUcs4(&point, 1);
        else if (point < 0x100)
            escaped += QStringLiteral("\\x%1").arg(uint(point), 2, 16, QLatin1Char('0'));
        else if (point < 0x10000)
            escaped += QStringLiteral("\\u%1").arg(uint(point), 4, 16, QLatin1Char('0'));
        else
            escaped += QStringLiteral("\\U%1").arg(uint(point), 8, 16, QLatin1Char('0'));
    }
}
