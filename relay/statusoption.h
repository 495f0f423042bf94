#pragma once

#include "status/snapshotboard.h"

#include <QCommandLineOption>
#include <QHostAddress>
#include <QString>

#include <memory>

class QCommandLineParser;
class StatusService;
class StreamRelay;

// --status ADDRESS:PORT: the option as --help lists it, its value read, and the endpoint it
// starts beside the relay. Off when not given or given empty (a unit's unset variable).
class StatusOption
{
public:
    StatusOption();
    ~StatusOption();
    StatusOption(const StatusOption &) = delete;
    StatusOption &operator=(const StatusOption &) = delete;

    const QCommandLineOption &option() const { return statusOption; }
    // Why the value is refused, or nothing.
    QString read(const QCommandLineParser &parser);
    // Listening, with the relay publishing to it, before the relay starts; why not, or nothing.
    QString start(StreamRelay &relay);

private:
    QCommandLineOption statusOption;
    bool on = false;
    QHostAddress address;
    quint16 port = 0;
    SnapshotBoard board;
    std::unique_ptr<StatusService> service;
};
