// Feeds random server byte streams through the CDDB client's conversation and its entry parser.
//
// The input is split at bytes FFh into up to four replies: the greeting and the answers to
// "cddb hello", "cddb query" and "cddb read". A byte FEh inside a reply cuts it into separate
// chunks there (the byte itself is not sent). A loopback server plays the replies to the client
// looking up the disc in the image drive, and closes the connection once it has been idle for a
// moment, so that no lookup waits for the client's time-out. The whole input is also parsed
// directly as a read reply.

#include "discora/cddb.h"
#include "discora/discora_error.h"
#include "discora/transport.h"
#include "fuzz/discora/image_drive.h"
#include "tests/doubles/cddb_server.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace {

QCoreApplication& Application() {
    static int argc = 1;
    static char name[] = "fuzz_cddb";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

testdoubles::CddbReply ReplyOf(const QByteArray& part) {
    testdoubles::CddbReply reply;
    reply.gapMs = 1;
    for (char c : part) {
        if (static_cast<unsigned char>(c) == 0xFE) reply.cuts.append(int(reply.text.size()));
        else reply.text.append(c);
    }
    return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Application();
    const QString id = fuzzdrive::ImageDrive();
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    // The parser alone, on the bytes as a read reply.
    const discora::DiscEntry entry = discora::ParseDiscEntry(discora::DecodeServerText(input), 2);
    if (entry.titles.size() != 3) __builtin_trap();

    // The conversation.
    const QList<QByteArray> parts = input.split('\xff');
    testdoubles::CddbServer server;
    server.CloseWhenIdle(15);
    server.Greet(ReplyOf(parts.value(0)));
    const char* const commands[] = {"cddb hello", "cddb query", "cddb read"};
    for (int i = 0; i < 3 && i + 1 < parts.size(); ++i) server.Answer(commands[i], ReplyOf(parts[i + 1]));
    {
        discora::clsDiscora client;
        client.SetDriveID(id);
        client.CDDB_SERVER = QStringLiteral("127.0.0.1");
        client.CDDB_PORT = qint16(server.Port());
        client.CDDB_USER = QStringLiteral("user");
        client.CDDB_HOST = QStringLiteral("host");
        client.CDDB_CLIENT = QStringLiteral("fuzz");
        client.CDDB_VERSION = QStringLiteral("1");
        try {
            client.SetTimeOut(2);
            if (client.Query() && client.Tracks() != 2) __builtin_trap();
        } catch (const DiscoraError&) {
        }
    }
    // At most the three commands of one conversation went out.
    if (server.commands.size() > 3) __builtin_trap();
    CDROM().Goodbye();
    return 0;
}
