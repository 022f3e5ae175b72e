// The settings page that chooses the LTFS installation. The chosen folder is
// kept in the setting "LTFSBasePath"; empty means automatic detection.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "tools/ltfs_command_runner.h"

class QLabel;

class LTFSSettingsView : public QWidget {
    Q_OBJECT
public:
    using Installation = LTFSCommandRunner::Installation;

    explicit LTFSSettingsView(QWidget *parent = nullptr);

    QString selectedPath() const;
    void setSelectedPath(const QString &path);
    const QList<Installation> &installations() const { return installations_; }
    const QString &autoDetectedPath() const { return autoDetectedPath_; }

private:
    void refresh();

    QList<Installation> installations_;
    QString autoDetectedPath_;
    QLabel *selection_ = nullptr;
};
