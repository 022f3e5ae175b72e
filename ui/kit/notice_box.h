// The notice box: a full-width strip with a symbol and a message in one
// colour on that colour at 7 % opacity (the banners under the toolbar, and
// any other view's inline notice). Buttons or other widgets can follow the
// message at the trailing edge.
//
//   auto *box = new kit::NoticeBox("exclamationmark.triangle.fill",
//                                  kit::color(kit::SemanticColor::orange), message);
//   box->addTrailingWidget(updateButton);
#pragma once

#include <QColor>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace kit {

class NoticeBox : public QWidget {
    Q_OBJECT
public:
    NoticeBox(QString icon, QColor color, const QString &message, QWidget *parent = nullptr);

    QString iconName() const { return icon_; }
    QColor color() const { return color_; }
    QString message() const;

    void setMessage(const QString &message);
    void addTrailingWidget(QWidget *widget);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int heightAt(int width) const;

    QString icon_;
    QColor color_;
    QLabel *iconLabel_ = nullptr;
    QLabel *message_ = nullptr;
    QHBoxLayout *layout_ = nullptr;
    int laidOutHeight_ = -1;
};

}  // namespace kit
