// One alert of the main window: a window-modal dialog with a title, a
// message and its buttons in the given order. Return presses the default
// button: the cancel button when a button is destructive (a question that
// erases, overwrites or flashes never takes Return as its yes), otherwise the
// first button without a role, or the cancel button when there is none;
// Escape presses the cancel-role button and does nothing where there is none.
// The dialog does not close itself: it reports the pressed button and its
// owner (the alert host) decides.
#pragma once

#include <QDialog>
#include <QList>
#include <functional>

class QLabel;
class QPushButton;

enum class AlertRole { none, cancel, destructive };

// What an alert tells, shown by its icon: a question or notice, a success,
// a warning (a prompt before something that cannot be undone, a result with
// findings) or a failure.
enum class AlertIcon { information, success, warning, failure };

struct AlertButton {
    QString text;
    AlertRole role = AlertRole::none;
    std::function<void()> action;  // empty: the button is disabled (its feature is not built in)
};

class AlertDialog : public QDialog {
    Q_OBJECT
public:
    explicit AlertDialog(QWidget *parent = nullptr);

    void setContent(const QString &title, const QString &message, const QList<AlertButton> &buttons);
    void setIcon(AlertIcon icon);
    AlertIcon icon() const { return icon_; }

    QString title() const;
    QString message() const;
    const QList<AlertButton> &buttons() const { return buttons_; }
    QList<QPushButton *> pushButtons() const { return pushButtons_; }
    // Index of the default and of the cancel button; -1 when there is none.
    int defaultIndex() const { return defaultIndex_; }
    int cancelIndex() const { return cancelIndex_; }

signals:
    void buttonPressed(int index);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void press(int index);

    QLabel *iconLabel_ = nullptr;
    AlertIcon icon_ = AlertIcon::warning;
    QLabel *title_ = nullptr;
    QLabel *message_ = nullptr;
    QWidget *buttonRow_ = nullptr;
    QList<AlertButton> buttons_;
    QList<QPushButton *> pushButtons_;
    int defaultIndex_ = -1;
    int cancelIndex_ = -1;
};
