// Every question whose confirming button erases, overwrites, rolls back or
// flashes: Cancel is its default and its Escape button, and Return never
// confirms it.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <functional>

#include "operations/check_repair_sheet.h"
#include "operations/firmware_upgrade_sheet.h"
#include "operations/format_tape_sheet.h"
#include "operations_test_support.h"
#include "sim/firmware_offer.h"
#include "ui/alert_dialog.h"
#include "ui/alert_host.h"
#include "ui/content_view.h"
#include "ui/main_window.h"

using namespace korvane;
using test::SimController;

namespace {

// One open question: its dialog, its confirming button, and whether that
// button's answer was given.
struct Question {
    QPointer<QDialog> dialog;
    QString confirmText;
    std::function<bool()> confirmed;
};

QPushButton *defaultButton(QDialog *dialog)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->isDefault() && b->window() == dialog)
            return b;
    return nullptr;
}

// A question of the window's alert table, shown as the window shows it.
Question alertQuestion(const AlertHost &host, const QString &flag, const QString &confirmText)
{
    const Presentation *p = host.find(flag);
    if (!p)
        return {};
    auto *alert = new AlertDialog;
    alert->setContent(p->title(), p->message(), p->buttons());
    auto pressed = std::make_shared<QList<int>>();
    QObject::connect(alert, &AlertDialog::buttonPressed, alert, [pressed](int i) { *pressed << i; });
    int confirmIndex = -1;
    for (int i = 0; i < alert->buttons().size(); ++i)
        if (alert->buttons()[i].text == confirmText)
            confirmIndex = i;
    if (confirmIndex >= 0 && alert->buttons()[confirmIndex].role != AlertRole::destructive)
        ADD_FAILURE() << confirmText.toStdString() << " is not marked destructive";
    return {alert, confirmText, [pressed, confirmIndex] { return confirmIndex < 0 || pressed->contains(confirmIndex); }};
}

// A message box or dialog of a sheet: its confirming button clicked.
Question sheetQuestion(QDialog *dialog, const QString &confirmText)
{
    if (!dialog)
        return {};
    QPushButton *confirm = nullptr;
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == confirmText)
            confirm = b;
    auto spy = std::make_shared<QSignalSpy>(confirm, &QPushButton::clicked);
    return {dialog, confirmText, [spy, confirm] { return !confirm || spy->count() > 0; }};
}

std::string writeContainer(const SimController &c, const std::string &name)
{
    const auto bytes = sim::firmwareContainer("S9B0", 0x250 + 4096);
    const std::string path = c.env.root() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

}  // namespace

TEST(DestructiveQuestions, CancelIsTheDefaultAndReturnNeverConfirms)
{
    SimController c;
    const TapeDriveRef d = c.drive(0);
    c.select(0);
    MainWindow window(*c.manager, *c.log, makeWindowHooks(*c.manager, *c.log));
    const AlertHost &host = window.contentView().alertHost();
    const QString firmware = QString::fromStdString(writeContainer(c, "LTO9_S9B0_sas_hh.fmrz"));
    std::vector<std::unique_ptr<QDialog>> sheets;

    const struct Case {
        const char *question;
        std::function<Question()> open;
    } cases[] = {
        {"Reformat This Tape?",
         [&] {
             d->setVolumeLabel(QStringLiteral("KZ0001L9"));
             auto *sheet = new FormatTapeSheet(d, 0, *c.manager);
             sheets.emplace_back(sheet);
             sheet->findChild<QPushButton *>(QStringLiteral("formatSheet.formatButton"))->click();
             return sheetQuestion(sheet->confirmation(), QStringLiteral("Reformat"));
         }},
        {"Format Tape — Are You Sure?",
         [&] {
             d->setVolumeLabel(std::nullopt);
             auto *sheet = new FormatTapeSheet(d, 0, *c.manager);
             sheets.emplace_back(sheet);
             sheet->findChild<QPushButton *>(QStringLiteral("formatSheet.formatButton"))->click();
             return sheetQuestion(sheet->confirmation(), QStringLiteral("Format"));
         }},
        {"Deep Recovery",
         [&] {
             auto *sheet = new CheckRepairSheet(d, 0, *c.manager, nullptr, false);
             sheets.emplace_back(sheet);
             sheet->controller()->setShowDeepRecoveryConfirm(true);
             return sheetQuestion(sheet->recoveryConfirmation(), QStringLiteral("Recover"));
         }},
        {"Full Recovery",
         [&] {
             auto *sheet = new CheckRepairSheet(d, 0, *c.manager, nullptr, false);
             sheets.emplace_back(sheet);
             sheet->controller()->setShowFullRecoveryConfirm(true);
             return sheetQuestion(sheet->recoveryConfirmation(), QStringLiteral("Recover"));
         }},
        {"Rollback to Generation 2?",
         [&] {
             auto *sheet = new CheckRepairSheet(d, 0, *c.manager, nullptr, false);
             sheets.emplace_back(sheet);
             sheet->controller()->setSelectedGeneration(2);
             sheet->controller()->setShowRollbackConfirm(true);
             return sheetQuestion(sheet->rollbackConfirmation(), QStringLiteral("Rollback"));
         }},
        {"Upgrade Firmware — (the sheet before the flash)",
         [&] {
             auto *sheet = new FirmwareUpgradeSheet(d, 0, *c.manager, firmware);
             sheets.emplace_back(sheet);
             EXPECT_TRUE(sheet->findChild<QPushButton *>(QStringLiteral("startButton"))->isEnabled());
             return sheetQuestion(sheet, QStringLiteral("Start Firmware Update"));
         }},
        {"Tape Already Formatted",
         [&] { return alertQuestion(host, QStringLiteral("showAlreadyFormattedAlert"), QStringLiteral("Overwrite")); }},
        {"Tape is LTFS-Formatted (host validation)",
         [&] {
             return alertQuestion(host, QStringLiteral("showPartitionedTapeAlert"), QStringLiteral("Wipe and Continue"));
         }},
        {"Tape is LTFS-Formatted (run test)",
         [&] {
             return alertQuestion(host, QStringLiteral("showRunTestPartitionedAlert"),
                                  QStringLiteral("Wipe and Continue"));
         }},
        {"Tape is LTFS-Formatted (full write)",
         [&] {
             return alertQuestion(host, QStringLiteral("showFullWritePartitionedAlert"),
                                  QStringLiteral("Wipe and Continue"));
         }},
        {"Insert Tape — (full write erases it)",
         [&] { return alertQuestion(host, QStringLiteral("showInsertTapeAlert"), QStringLiteral("Continue")); }},
        {"Reset TDS - Are You Sure?",
         [&] { return alertQuestion(host, QStringLiteral("showResetTDSWarning"), QStringLiteral("Reset TDS")); }},
        {"Firmware Update Available",
         [&] {
             return alertQuestion(host, QStringLiteral("pendingFirmwareUpdate"), QStringLiteral("Download & Install"));
         }},
    };

    for (const Case &k : cases) {
        SCOPED_TRACE(k.question);
        Question q = k.open();
        ASSERT_TRUE(q.dialog);
        q.dialog->show();
        QCoreApplication::processEvents();
        QPushButton *byDefault = defaultButton(q.dialog);
        ASSERT_TRUE(byDefault);
        EXPECT_EQ(byDefault->text().toStdString(), "Cancel");
        if (auto *box = qobject_cast<QMessageBox *>(q.dialog.data())) {
            EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::Cancel));
        }
        if (auto *alert = qobject_cast<AlertDialog *>(q.dialog.data())) {
            ASSERT_GE(alert->cancelIndex(), 0);
            EXPECT_EQ(alert->buttons()[alert->cancelIndex()].text, QStringLiteral("Cancel"));
            EXPECT_EQ(alert->defaultIndex(), alert->cancelIndex());
        }
        // Return, wherever the focus is, and then Escape: neither confirms.
        QTest::keyClick(q.dialog->focusWidget() ? q.dialog->focusWidget() : q.dialog.data(), Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_FALSE(q.confirmed()) << "Return confirmed " << q.confirmText.toStdString();
        if (q.dialog && q.dialog->isVisible()) {
            QTest::keyClick(q.dialog.data(), Qt::Key_Escape);
            QCoreApplication::processEvents();
        }
        EXPECT_FALSE(q.confirmed());
        if (qobject_cast<AlertDialog *>(q.dialog.data()))
            delete q.dialog.data();
    }
    sheets.clear();
    // Nothing reached a drive.
    EXPECT_TRUE(c.toolCalls().isEmpty()) << c.toolCalls().join(u'\n').toStdString();
}
