#include "text_format.h"

#include <locale.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

locale_t cNumericLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

QString cFormat(const char *format, ...)
{
    // The C locale for this call on this thread only: numbers read the same
    // whatever locale the process runs in.
    const locale_t previous = uselocale(cNumericLocale());
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> buf(std::size_t(n > 0 ? n : 0) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    va_end(args);
    uselocale(previous);
    return QString::fromUtf8(buf.data());
}

namespace {
bool plainDigits(const QString &text, qsizetype from)
{
    if (from >= text.size())
        return false;
    for (qsizetype i = from; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9')
            return false;
    return true;
}
}  // namespace

std::optional<std::int64_t> readInteger(const QString &text)
{
    const qsizetype from = !text.isEmpty() && (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
    if (!plainDigits(text, from))
        return std::nullopt;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    return ok ? std::optional<std::int64_t>(v) : std::nullopt;
}

std::optional<std::uint64_t> readUnsigned(const QString &text)
{
    const qsizetype from = !text.isEmpty() && text[0] == u'+' ? 1 : 0;
    if (!plainDigits(text, from))
        return std::nullopt;
    bool ok = false;
    const qulonglong v = text.mid(from).toULongLong(&ok, 10);
    return ok ? std::optional<std::uint64_t>(v) : std::nullopt;
}
