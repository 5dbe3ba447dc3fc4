#pragma once
// Printers for the print tests: a named printer whose jobs come out as PDF files in a folder,
// and a printer that cannot start a job. They join the printer list while they live.

#include "platform/print/print.h"

#include <QDir>
#include <QPrinter>
#include <QString>
#include <QStringList>

#include <memory>

namespace testdoubles {

class PrinterDouble {
public:
    // `folder` empty: the printer fails to start every job.
    PrinterDouble(const QString& name, const QString& folder) : name_(name), state_(std::make_shared<State>()) {
        state_->folder = folder;
        printing::AddPrinter(name_, [state = state_](QPrinter& printer) {
            ++state->attempts;
            if (state->folder.isEmpty()) return false;
            const QString file = QDir(state->folder).filePath(QStringLiteral("job%1.pdf").arg(state->jobs.size() + 1));
            state->jobs << file;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                              QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
            printer.setOutputFileName(file);
            return true;
        });
    }
    ~PrinterDouble() { printing::RemovePrinter(name_); }
    PrinterDouble(const PrinterDouble&) = delete;
    PrinterDouble& operator=(const PrinterDouble&) = delete;

    // The output file of every job started, in order.
    QStringList Jobs() const { return state_->jobs; }
    // How many jobs were asked to start (failed ones included).
    int Attempts() const { return state_->attempts; }

private:
    struct State {
        QString folder;
        QStringList jobs;
        int attempts = 0;
    };
    QString name_;
    std::shared_ptr<State> state_;
};

}  // namespace testdoubles
