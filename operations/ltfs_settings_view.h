// The settings page that chooses the LTFS installation. The chosen folder is
// kept in the setting "LTFSBasePath"; empty means automatic detection. The
// detected installations and their versions are gathered off the main thread
// each time the page is shown.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <QCoroTask>

#include "tools/ltfs_command_runner.h"

class QLabel;
class QVBoxLayout;

class LTFSSettingsView : public QWidget {
    Q_OBJECT
public:
    using Installation = LTFSCommandRunner::Installation;

    explicit LTFSSettingsView(QWidget *parent = nullptr);

    QString selectedPath() const;
    void setSelectedPath(const QString &path);
    const QList<Installation> &installations() const { return installations_; }
    const QString &autoDetectedPath() const { return autoDetectedPath_; }
    // "KorvaneLTFS", "Canister", "Standard (IBM/YoLTO)" or "Custom".
    static QString installationName(const QString &path);
    // Detects the installations again and redraws; the task ends when the
    // page shows them.
    QCoro::Task<> refresh();

signals:
    void refreshed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();

    QList<Installation> installations_;
    QString autoDetectedPath_;
    QString activePath_;
    bool refreshing_ = false;
    QVBoxLayout *rows_ = nullptr;
    QWidget *rowsHolder_ = nullptr;
};
