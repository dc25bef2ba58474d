#pragma once

#include "config/qtformatters.h"
#include "ulvex_export.h"

#include <QString>
#include <QStringView>

// Text that came from outside (a device, a file), fit for one log line:
// control and other invisible characters appear as \xNN or \uNNNN escapes and
// a backslash as two, so none of it can reach a terminal or split a line, and
// the original stays readable.
class ULVEX_EXPORT EscapedText {
public:
    explicit EscapedText(QStringView raw);

    const QString& text() const { return escaped; }

private:
    QString escaped;
};

template <>
struct fmt::formatter<EscapedText> : fmt::formatter<QString> {
    template <typename FormatContext>
    auto format(const EscapedText& text, FormatContext& ctx) const
    {
        return fmt::formatter<QString>::format(text.text(), ctx);
    }
};
