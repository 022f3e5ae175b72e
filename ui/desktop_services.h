// What the views ask of the desktop: reveal a file in the file manager (the
// file selected in its folder) and open a link (web pages, mail). One shared
// instance; tests replace its functions to see the calls.
//
//   desktopServices().reveal(resultFolder, logManager);
//   desktopServices().openUrl(QUrl("mailto:..."));
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class LogManager;

struct DesktopServices {
    // Default: org.freedesktop.FileManager1.ShowItems over the session bus,
    // falling back to opening the item's folder; when neither takes it, a
    // warning in the session log names the folder.
    std::function<void(const QString &path, LogManager &log)> reveal;
    // Default: QDesktopServices::openUrl.
    std::function<void(const QUrl &url)> openUrl;
};

DesktopServices &desktopServices();
// Puts the default functions back.
void resetDesktopServices();

// The settings the window shows that the maker supplies: the web address
// (About popover, tool banners) and the credit line. Keys "MakerWebAddress",
// "MakerCreditLine". The support e-mail address: device/user_settings.h.
QString makerWebAddress();
QString makerCreditLine();
