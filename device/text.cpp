/*
 * Text helpers for strings read from drives, cartridges and tools: trimming, replacing or escaping
 * control characters, and decoding cartridge attribute bytes. cartridgeAttributeText builds on
 * strictUtf8 and falls back to hexadecimal when decoding fails.
 */
#include "text.h"

#include <QStringDecoder>
#include <cstdio>

QString trimBlanks(const QString &s)
{
    qsizetype a = 0, b = s.size();
    while (a < b && (s[a] == u' ' || s[a] == u'\t'))
        ++a;
    while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t'))
        --b;
    return s.mid(a, b - a);
}

QString replaceControlCharacters(const QString &s)
{
    QString out = s;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        // Works on UTF-16 code units. Surrogates lie above 0x9F and are kept, so characters beyond
        // the basic plane come through unchanged.
        if ((u < 0x20 && u != u'\t') || (u >= 0x7F && u <= 0x9F))
            c = QChar::ReplacementCharacter;
    }
    return out;
}

QString escapeControlCharacters(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        // Printable units are copied as they are. Newline, return and tab get their letter
        // escapes, and every other control gets a hex escape.
        if (u >= 0x20 && u != 0x7F && !(u >= 0x80 && u <= 0x9F)) {
            out += c;
            continue;
        }
        switch (u) {
        case u'\n': out += QLatin1String("\\n"); continue;
        case u'\r': out += QLatin1String("\\r"); continue;
        case u'\t': out += QLatin1String("\\t"); continue;
        default: break;
        }
        char escape[16];
        // A C1 unit is written as its two UTF-8 bytes, so 0x9B gives "\xc2\x9b". C0 units and DEL
        // give a single escape, such as "\x1b" or "\x7f".
        if (u >= 0x80)
            std::snprintf(escape, sizeof escape, "\\x%02x\\x%02x", 0xC2u, unsigned(u));
        else
            std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(u));
        out += QLatin1String(escape);
    }
    return out;
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless decoding takes the bytes in one pass, so a sequence cut off at the end counts as
    // an error instead of waiting for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString cartridgeAttributeText(const QByteArray &value)
{
    qsizetype end = value.size();
    // Example: the bytes 80 41 00 lose the trailing NUL. 0x80 is not valid UTF-8, so the result is
    // "8041".
    while (end > 0 && (value[end - 1] == ' ' || value[end - 1] == '\0'))
        --end;
    const QByteArray unpadded = value.left(end);
    const std::optional<QString> decoded = strictUtf8(unpadded);
    if (!decoded)
        return QString::fromLatin1(unpadded.toHex()).toUpper();
    const QString &text = *decoded;
    const auto blankOrControl = [](QChar c) {
        const auto category = c.category();
        return c == u' ' || category == QChar::Other_Control || category == QChar::Other_Format;
    };
    qsizetype a = 0, b = text.size();
    while (a < b && blankOrControl(text[a]))
        ++a;
    while (b > a && blankOrControl(text[b - 1]))
        --b;
    return text.mid(a, b - a);
}
