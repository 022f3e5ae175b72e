#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "app/app_state.h"

TEST(AppStateTest, StatusTexts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<AppState, const char *> cases[] = {
        {AppState::loading(0), "Loading tape on Drive 1..."},
        {AppState::readingMAM(1), "Reading tape info on Drive 2..."},
        {AppState::mounting(2), "Mounting LTFS on Drive 3..."},
        {AppState::unmounting(0), "Unmounting LTFS on Drive 1..."},
        {AppState::ejecting(9), "Ejecting tape on Drive 10..."},
        {AppState::formatting(2, 0.375), "Formatting tape... 37%"},
        {AppState::formatting(0, 0.999), "Formatting tape... 99%"},
        {AppState::formatting(0, 1.0), "Formatting tape... 100%"},
        {AppState::formatting(0, 7.5), "Formatting tape... 100%"},
        {AppState::formatting(0, -0.2), "Formatting tape... 0%"},
        {AppState::formatting(0, nan), "Formatting tape... 0%"},
        {AppState::upgradingFirmware(1, 0.5), "Upgrading firmware... 50%"},
        {AppState::upgradingFirmware(1, inf), "Upgrading firmware... 100%"},
        {AppState::upgradingFirmware(1, 1e300), "Upgrading firmware... 100%"},
        {AppState::retrievingLog(3), "Retrieving drive log..."},
        {AppState::runningTest(3), "Running diagnostic test..."},
        {AppState::checkingTape(0), "Checking tape..."},
        {AppState::error(QStringLiteral("x")), "Error: x"},
        {AppState::idle(), "Ready"},
        {AppState::scanning(), "Scanning for drives..."},
    };
    for (const auto &[state, text] : cases)
        EXPECT_EQ(state.statusText(), QString::fromUtf8(text)) << text;
}

TEST(AppStateTest, EqualityAndQuitQuestion)
{
    EXPECT_EQ(AppState::loading(1), AppState::loading(1));
    EXPECT_NE(AppState::loading(1), AppState::loading(2));
    EXPECT_NE(AppState::loading(1), AppState::mounting(1));
    EXPECT_NE(AppState::formatting(0, 0.5), AppState::formatting(0, 0.25));
    EXPECT_NE(AppState::error(QStringLiteral("a")), AppState::error(QStringLiteral("b")));

    EXPECT_FALSE(quitWarningText(AppState::idle()));
    EXPECT_FALSE(quitWarningText(AppState::error(QStringLiteral("failed"))));
    EXPECT_EQ(quitWarningText(AppState::formatting(0, 0.5)),
              QStringLiteral("Formatting tape... 50%\n\nQuitting now may leave the drive in an undefined state. "
                             "Are you sure you want to quit?"));
    EXPECT_TRUE(quitWarningText(AppState::scanning())->startsWith(QStringLiteral("Scanning for drives...\n\n")));
}

TEST(AppStateTest, DisplayVersion)
{
    EXPECT_EQ(displayVersion(QStringLiteral("2.1.3")), QStringLiteral("2.1.3-beta4"));
    EXPECT_EQ(displayVersion(QString()), QStringLiteral("2.0.0-beta4"));
}
