#include "net/datagramreader.h"

// Windows keeps the event loop's reading: start() fails.
struct DatagramReader::Thread
{
};

DatagramReader::DatagramReader() = default;

DatagramReader::~DatagramReader() = default;

bool DatagramReader::start(qintptr, Handler)
{
    return false;
}

void DatagramReader::resume() { }

void DatagramReader::stop() { }

bool DatagramReader::isRunning() const
{
    return false;
}
