// Small text helpers shared by the drive access layer.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The text without blanks and tabs at either end (line breaks stay).
QString trimBlanks(const QString &s);

// The text with every control character but the tab (C0 controls, DEL and
// the C1 controls) replaced by U+FFFD: text from a drive, a cartridge or a
// tool can then never start a line of its own or drive a terminal.
QString replaceControlCharacters(const QString &s);

// The text with every control character (C0 controls, DEL and the C1
// controls) written as an escape, as korvane-ltocheck prints such text:
// "\n", "\r", "\t", "\x1b", a C1 control as its UTF-8 bytes ("\xc2\x9b").
// The text keeps its meaning for a reader and can never start a line of its
// own or drive a terminal.
QString escapeControlCharacters(const QString &s);

// The bytes as UTF-8 text, or none when they are not valid UTF-8.
std::optional<QString> strictUtf8(const QByteArray &bytes);

// A text attribute of a cartridge (a barcode, a label, an owner) from its
// value bytes, as every reader of it shows it (the drive card reads it itself,
// the Tape tab through korvane-ltocheck; both hand the bytes here):
// 1. the padding goes first: trailing blanks and NULs, in any mix;
// 2. bytes that are not UTF-8 are shown as upper-case hexadecimal digits
//    joined without separator ("00FF1C"), all of the unpadded bytes;
// 3. UTF-8 text loses blanks, tabs and other control and format characters
//    at both ends; those inside it (an inner NUL, a tab) stay, and views show
//    them escaped ("\x00", "\t").
QString cartridgeAttributeText(const QByteArray &value);
