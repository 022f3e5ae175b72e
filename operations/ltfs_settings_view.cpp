#include "ltfs_settings_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "device/user_settings.h"

namespace {
const QString kSelectedPathKey = QLatin1String(LTFSCommandRunner::kBasePathKey);
}  // namespace

LTFSSettingsView::LTFSSettingsView(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("LTFS Installation"), this);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    selection_ = new QLabel(this);
    layout->addWidget(selection_);
    layout->addStretch();
    refresh();
}

QString LTFSSettingsView::selectedPath() const
{
    return userSettings().value(kSelectedPathKey, QString()).toString();
}

void LTFSSettingsView::setSelectedPath(const QString &path)
{
    userSettings().setValue(kSelectedPathKey, path);
    refresh();
}

void LTFSSettingsView::refresh()
{
    const QString path = selectedPath();
    selection_->setText(path.isEmpty() ? QStringLiteral("Automatic detection") : path);
}
