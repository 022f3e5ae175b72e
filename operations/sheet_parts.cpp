#include "sheet_parts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/kit/icons.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"

namespace sheetparts {

QLabel *symbol(const QString &icon, int size, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("symbol.") + icon);
    label->setPixmap(kit::pixmap(icon, size, color, label->devicePixelRatioF()));
    label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    return label;
}

QWidget *notice(const QString &icon, const QColor &color, const QString &title, const QString &message,
                qreal fillOpacity, qreal outlineOpacity, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("notice"));
    QColor fill = color;
    fill.setAlphaF(color.alphaF() * fillOpacity);
    QColor outline = color;
    outline.setAlphaF(color.alphaF() * outlineOpacity);
    frame->setStyleSheet(QStringLiteral(".QFrame { background: %1; border: 1px solid %2; border-radius: 8px; }")
                             .arg(kit::css(fill), kit::css(outline)));
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->addWidget(symbol(icon, 18, color), 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    auto *titleLabel = kit::textLabel(title, kit::systemFont(13, QFont::Bold), color);
    titleLabel->setObjectName(QStringLiteral("notice.title"));
    titleLabel->setWordWrap(true);
    auto *messageLabel = kit::textLabel(message, kit::systemFont(12), kit::color(kit::SemanticColor::secondaryLabel));
    messageLabel->setObjectName(QStringLiteral("notice.message"));
    messageLabel->setWordWrap(true);
    column->addWidget(titleLabel);
    column->addWidget(messageLabel);
    row->addLayout(column, 1);
    return frame;
}

QWidget *header(const QString &icon, const QColor &color, const QString &title, QWidget *parent)
{
    auto *bar = new QWidget(parent);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(24, 24, 24, 16);
    row->addWidget(symbol(icon, 22, color));
    auto *label = kit::textLabel(title, kit::font(kit::TextStyle::headline), kit::color(kit::SemanticColor::label));
    label->setObjectName(QStringLiteral("sheet.title"));
    row->addWidget(label);
    row->addStretch();
    return bar;
}

QWidget *infoRow(const QString &label, const QString &value, int labelWidth, const QString &valueName, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QLabel *key = kit::textLabel(label, kit::systemFont(11, QFont::Medium), kit::color(kit::SemanticColor::secondaryLabel), row);
    key->setFixedWidth(labelWidth);
    key->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QLabel *text = kit::textLabel(value, kit::monospacedFont(11), kit::color(kit::SemanticColor::label), row);
    text->setObjectName(valueName);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(key);
    layout->addWidget(text, 1);
    return row;
}

QWidget *disclosure(const QString &label, QWidget *content, QWidget *parent)
{
    auto *group = new QWidget(parent);
    auto *column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    auto *toggle = new QToolButton(group);
    toggle->setObjectName(QStringLiteral("disclosure.toggle"));
    toggle->setText(label);
    toggle->setFont(kit::systemFont(12, QFont::Medium));
    toggle->setCheckable(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setAutoRaise(true);
    column->addWidget(toggle);
    column->addWidget(content);
    content->setVisible(false);
    QObject::connect(toggle, &QToolButton::toggled, content, [toggle, content](bool open) {
        content->setVisible(open);
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    return group;
}

QWidget *outputLog(const QString &text, QWidget *parent)
{
    auto *view = new QPlainTextEdit(parent);
    view->setObjectName(QStringLiteral("outputLog"));
    view->setReadOnly(true);
    view->setPlainText(text);
    view->setFont(kit::monospacedFont(11));
    view->setMaximumHeight(160);
    view->setStyleSheet(QStringLiteral("color: %1;").arg(kit::css(kit::color(kit::SemanticColor::secondaryLabel))));
    return view;
}

}  // namespace sheetparts
