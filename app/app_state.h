// What the application is doing: one operation on one drive, an error, idle or
// scanning. Compared by case and payload.
#pragma once

#include <QString>
#include <optional>

struct AppState {
    enum class Kind {
        loading,
        readingMAM,
        mounting,
        unmounting,
        ejecting,
        formatting,         // driveIndex, progress
        retrievingLog,
        runningTest,
        upgradingFirmware,  // driveIndex, progress
        checkingTape,
        error,              // message
        idle,
        scanning,
    };

    Kind kind = Kind::idle;
    int driveIndex = 0;   // zero-based index into DriveManager::drives
    double progress = 0;  // fraction 0...1 of formatting and upgradingFirmware
    QString message;      // error

    static AppState loading(int driveIndex) { return make(Kind::loading, driveIndex); }
    static AppState readingMAM(int driveIndex) { return make(Kind::readingMAM, driveIndex); }
    static AppState mounting(int driveIndex) { return make(Kind::mounting, driveIndex); }
    static AppState unmounting(int driveIndex) { return make(Kind::unmounting, driveIndex); }
    static AppState ejecting(int driveIndex) { return make(Kind::ejecting, driveIndex); }
    static AppState formatting(int driveIndex, double progress) { return make(Kind::formatting, driveIndex, progress); }
    static AppState retrievingLog(int driveIndex) { return make(Kind::retrievingLog, driveIndex); }
    static AppState runningTest(int driveIndex) { return make(Kind::runningTest, driveIndex); }
    static AppState upgradingFirmware(int driveIndex, double progress)
    {
        return make(Kind::upgradingFirmware, driveIndex, progress);
    }
    static AppState checkingTape(int driveIndex) { return make(Kind::checkingTape, driveIndex); }
    static AppState error(QString message) { return make(Kind::error, 0, 0, std::move(message)); }
    static AppState idle() { return {}; }
    static AppState scanning() { return make(Kind::scanning); }

    bool isIdleOrError() const { return kind == Kind::idle || kind == Kind::error; }

    // "Loading tape on Drive 1...", "Formatting tape... 37%", "Ready", ...
    // Drives count from 1; a progress is clamped to 0...1 (not a number gives 0)
    // and cut toward zero to a whole percentage.
    QString statusText() const;

    bool operator==(const AppState &) const = default;

private:
    static AppState make(Kind kind, int driveIndex = 0, double progress = 0, QString message = {})
    {
        AppState state;
        state.kind = kind;
        state.driveIndex = driveIndex;
        state.progress = progress;
        state.message = std::move(message);
        return state;
    }
};

// The quit guard's question for a state: none while idle or in error (quit at
// once), else the status text and the warning sentence.
std::optional<QString> quitWarningText(const AppState &state);

// The version shown in the About popover: the application's version (else
// "2.0.0") followed by "-beta4".
QString displayVersion();
QString displayVersion(const QString &applicationVersion);
