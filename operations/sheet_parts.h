// Pieces the format and check-and-repair sheets share: the symbol label, the
// framed notice with a title and a message, the sheet header and a
// collapsible group.
#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QWidget;

namespace sheetparts {

// A label showing the symbol `icon` at `size` pixels in `color`.
QLabel *symbol(const QString &icon, int size, const QColor &color, QWidget *parent = nullptr);

// A rounded frame (corner radius 8) filled with `color` at `fillOpacity` and
// outlined with it at `outlineOpacity`: the symbol, then the bold title over
// the message in the secondary colour.
QWidget *notice(const QString &icon, const QColor &color, const QString &title, const QString &message,
                qreal fillOpacity, qreal outlineOpacity, QWidget *parent = nullptr);

// The sheet header: the symbol in orange and the title in the headline style.
QWidget *header(const QString &icon, const QColor &color, const QString &title, QWidget *parent = nullptr);

// One row of a drive group: the label right-aligned in a column
// `labelWidth` pixels wide (11 points, medium, secondary colour), then the
// value (11 points, monospaced, selectable), named `valueName`.
QWidget *infoRow(const QString &label, const QString &value, int labelWidth, const QString &valueName,
                 QWidget *parent = nullptr);

// A group that shows `content` when its label is clicked; collapsed at first.
QWidget *disclosure(const QString &label, QWidget *content, QWidget *parent = nullptr);

// Read-only selectable text in the monospaced font at 11 points, secondary
// colour, at most 160 pixels high.
QWidget *outputLog(const QString &text, QWidget *parent = nullptr);

}  // namespace sheetparts
