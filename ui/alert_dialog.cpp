#include "alert_dialog.h"

#include <QCloseEvent>
#include <algorithm>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/kit/icons.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"

AlertDialog::AlertDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("alert"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("KorvaneZentrel2"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);
    iconLabel_ = new QLabel(this);
    iconLabel_->setObjectName(QStringLiteral("alert.icon"));
    layout->addWidget(iconLabel_, 0, Qt::AlignLeft);
    setIcon(AlertIcon::information);
    title_ = kit::textLabel(QString(), kit::systemFont(13, QFont::Bold), kit::color(kit::SemanticColor::label), this);
    title_->setObjectName(QStringLiteral("alert.title"));
    title_->setWordWrap(true);
    layout->addWidget(title_);
    message_ = kit::textLabel(QString(), kit::systemFont(11), kit::color(kit::SemanticColor::label), this);
    message_->setObjectName(QStringLiteral("alert.message"));
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message_);
    layout->addSpacing(6);
    buttonRow_ = new QWidget(this);
    auto *row = new QHBoxLayout(buttonRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    layout->addWidget(buttonRow_);
    setMinimumWidth(420);
    setMaximumWidth(520);
}

void AlertDialog::setIcon(AlertIcon icon)
{
    struct Look {
        const char *symbol;
        kit::SemanticColor colour;
    };
    static const Look looks[] = {
        {"info.circle.fill", kit::SemanticColor::accent},
        {"checkmark.circle.fill", kit::SemanticColor::green},
        {"exclamationmark.triangle.fill", kit::SemanticColor::orange},
        {"xmark.octagon.fill", kit::SemanticColor::red},
    };
    const Look &look = looks[int(icon)];
    icon_ = icon;
    iconLabel_->setPixmap(kit::pixmap(QLatin1String(look.symbol), 32, kit::color(look.colour), devicePixelRatioF()));
    iconLabel_->setProperty("symbol", QLatin1String(look.symbol));
}

void AlertDialog::setContent(const QString &title, const QString &message, const QList<AlertButton> &buttons)
{
    title_->setText(title);
    message_->setText(message);
    message_->setVisible(!message.isEmpty());
    const bool sameButtons = [&] {
        if (buttons.size() != buttons_.size())
            return false;
        for (int i = 0; i < buttons.size(); ++i)
            if (buttons[i].text != buttons_[i].text || buttons[i].role != buttons_[i].role
                || bool(buttons[i].action) != bool(buttons_[i].action))
                return false;
        return true;
    }();
    buttons_ = buttons;
    if (sameButtons)
        return;
    qDeleteAll(pushButtons_);
    pushButtons_.clear();
    defaultIndex_ = -1;
    cancelIndex_ = -1;
    auto *row = static_cast<QHBoxLayout *>(buttonRow_->layout());
    for (int i = 0; i < buttons_.size(); ++i) {
        const AlertButton &b = buttons_[i];
        // An ampersand is shown as it is, never taken for a mnemonic.
        auto *push = new QPushButton(QString(b.text).replace(u'&', QStringLiteral("&&")), buttonRow_);
        push->setObjectName(QStringLiteral("alert.button.") + b.text);
        push->setAutoDefault(false);
        push->setEnabled(bool(b.action));
        if (b.role == AlertRole::destructive)
            kit::setTextColor(push, kit::color(kit::SemanticColor::red));
        connect(push, &QPushButton::clicked, this, [this, i] { press(i); });
        row->addWidget(push);
        pushButtons_ << push;
        if (b.role == AlertRole::cancel && cancelIndex_ < 0)
            cancelIndex_ = i;
        if (b.role == AlertRole::none && defaultIndex_ < 0)
            defaultIndex_ = i;
    }
    // A question with a destructive answer is answered by Return with Cancel.
    const bool destructive = std::any_of(buttons_.begin(), buttons_.end(),
                                         [](const AlertButton &b) { return b.role == AlertRole::destructive; });
    if (defaultIndex_ < 0 || (destructive && cancelIndex_ >= 0))
        defaultIndex_ = cancelIndex_;
    if (defaultIndex_ >= 0) {
        pushButtons_[defaultIndex_]->setDefault(true);
        pushButtons_[defaultIndex_]->setFocus();
    }
}

QString AlertDialog::title() const
{
    return title_->text();
}

QString AlertDialog::message() const
{
    return message_->text();
}

void AlertDialog::press(int index)
{
    if (index < 0 || index >= buttons_.size() || !buttons_[index].action)
        return;
    Q_EMIT buttonPressed(index);
}

void AlertDialog::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        press(defaultIndex_);
        return;
    case Qt::Key_Escape:
        press(cancelIndex_);
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void AlertDialog::reject()
{
    // Escape and the window's close: only a cancel button may end the alert.
    press(cancelIndex_);
}

void AlertDialog::closeEvent(QCloseEvent *event)
{
    event->ignore();
    press(cancelIndex_);
}
