// Small text helpers shared by the drive access layer.
#pragma once

#include <QString>

// The text without blanks and tabs at either end (line breaks stay).
QString trimBlanks(const QString &s);
