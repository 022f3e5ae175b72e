#include "action_card.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "icons.h"
#include "palette.h"
#include "text_style.h"
#include "widgets.h"

namespace kit {
namespace {

constexpr int kPadding = 10;
constexpr int kTile = 28;
constexpr int kSpacing = 6;
constexpr int kIcon = 16;
constexpr int kSymbol = 14;

}  // namespace

ActionCard::ActionCard(QWidget *parent)
    : QAbstractButton(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    spinner_ = new Spinner(color(SemanticColor::green), kTile / 2, this);
    spinner_->hide();
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (model_.action)
            model_.action();
    });
}

void ActionCard::setModel(ActionCardModel model)
{
    // The same look with a new action: nothing to redraw.
    const bool sameLook = shown_ && model.icon == model_.icon && model.title == model_.title
                          && model.subtitle == model_.subtitle && model.tint == model_.tint
                          && model.isEnabled == model_.isEnabled && model.isActive == model_.isActive
                          && model.isCustom == model_.isCustom;
    model_ = std::move(model);
    shown_ = true;
    if (sameLook)
        return;
    setEnabled(model_.isEnabled);
    setText(model_.title);
    setToolTip(model_.subtitle);
    spinner_->setVisible(model_.isActive);
    updateGeometry();
    update();
}

QSize ActionCard::sizeHint() const
{
    const QFontMetrics title(systemFont(11, QFont::Medium));
    const QFontMetrics subtitle(systemFont(10));
    const int height = kPadding + kTile + kSpacing + title.height() + kSpacing + subtitle.height() + kPadding;
    return {160, height};
}

QSize ActionCard::minimumSizeHint() const
{
    return {60, sizeHint().height()};
}

void ActionCard::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    spinner_->move(kPadding + (kTile - spinner_->width()) / 2, kPadding + (kTile - spinner_->height()) / 2);
}

void ActionCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = model_.isEnabled;
    painter.setOpacity(enabled ? 1.0 : 0.6);

    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(card, 8, 8);
    painter.fillPath(outline, color(SemanticColor::controlBackground));
    QPen stroke = model_.isActive ? QPen(color(SemanticColor::green, 0.4), 1)
                                  : QPen(color(SemanticColor::tertiaryLabel, 0.5), 0.5);
    if (underMouse() && enabled && !model_.isActive)
        stroke.setColor(color(SemanticColor::tertiaryLabel, 0.9));
    painter.setPen(stroke);
    painter.drawPath(outline);

    const QRectF tile(kPadding, kPadding, kTile, kTile);
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, 6, 6);
    const QColor tileFill = model_.isActive ? color(SemanticColor::green, 0.15)
                                            : QColor::fromRgbF(model_.tint.redF(), model_.tint.greenF(),
                                                               model_.tint.blueF(), enabled ? 0.1 : 0.05);
    painter.fillPath(tilePath, tileFill);
    if (!model_.isActive) {
        const QColor iconColor = enabled ? model_.tint : color(SemanticColor::gray, 0.4);
        const int size = model_.isCustom ? kIcon : kSymbol;
        const QPixmap image = pixmap(model_.icon, size, iconColor, devicePixelRatioF());
        const QSizeF imageSize = image.deviceIndependentSize();
        painter.drawPixmap(QPointF(tile.center().x() - imageSize.width() / 2, tile.center().y() - imageSize.height() / 2),
                           image);
    }

    const int textWidth = width() - 2 * kPadding;
    const QFont titleFont = systemFont(11, QFont::Medium);
    const QFont subtitleFont = systemFont(10);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(subtitleFont);
    int y = kPadding + kTile + kSpacing;
    painter.setFont(titleFont);
    painter.setPen(enabled ? color(SemanticColor::label) : color(SemanticColor::secondaryLabel, 0.5));
    painter.drawText(QRect(kPadding, y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(model_.title, Qt::ElideRight, textWidth));
    y += titleMetrics.height() + kSpacing;
    painter.setFont(subtitleFont);
    painter.setPen(enabled ? color(SemanticColor::secondaryLabel) : color(SemanticColor::tertiaryLabel));
    painter.drawText(QRect(kPadding, y, textWidth, subtitleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     subtitleMetrics.elidedText(model_.subtitle, Qt::ElideRight, textWidth));
}

}  // namespace kit
