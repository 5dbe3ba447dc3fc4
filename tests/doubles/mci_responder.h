#pragma once
// A scripted CD-audio device: it takes the place of the command-string interpreter of
// platform/mci, records every command string as sent and answers by script. Commands without
// a script go on to the real interpreter (pass-through) or get an empty answer and success.

#include "platform/mci/mci.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <deque>

namespace testdoubles {

class MciResponder {
public:
    struct Reply {
        QString answer;
        int result = mci::kOk;
    };

    explicit MciResponder(bool passThrough = false) : passThrough_(passThrough) {
        mci::SetHook([this](const QString& command, QString* answer, int length) { return Handle(command, answer, length); });
    }
    ~MciResponder() { mci::SetHook(nullptr); }
    MciResponder(const MciResponder&) = delete;
    MciResponder& operator=(const MciResponder&) = delete;

    // Scripts the replies to a command (compared without letter case and extra blanks): one
    // per call in order; the last one stays.
    void Answer(const QString& command, const QStringList& answers) {
        std::deque<Reply>& q = script_[Key(command)];
        q.clear();
        for (const QString& a : answers) q.push_back(Reply{a, mci::kOk});
    }
    void Answer(const QString& command, const QString& answer) { Answer(command, QStringList{answer}); }
    // The command fails with `result` and no answer.
    void Fail(const QString& command, int result = mci::kErrDeviceNotReady) {
        std::deque<Reply>& q = script_[Key(command)];
        q.clear();
        q.push_back(Reply{QString(), result});
    }
    void Forget(const QString& command) { script_.remove(Key(command)); }

    // Every command string as sent.
    QStringList commands;

private:
    static QString Key(const QString& command) { return command.simplified().toLower(); }

    int Handle(const QString& command, QString* answer, int length) {
        commands << command;
        auto it = script_.find(Key(command));
        if (it == script_.end() || it->empty()) {
            if (passThrough_) return mci::Interpret(command, answer, length);
            if (answer) answer->clear();
            return mci::kOk;
        }
        const Reply r = it->front();
        if (it->size() > 1) it->pop_front();
        if (answer) *answer = length > 0 ? r.answer : QString();
        return r.result;
    }

    bool passThrough_;
    QMap<QString, std::deque<Reply>> script_;
};

}  // namespace testdoubles
