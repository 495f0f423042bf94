/*
 * Checks the options of a network output and stores them in its settings. set() chooses the field
 * and its range by name, and the numeric options share one reader. A field is written after its
 * value has passed, so a refusal leaves the settings as they were.
 */
#include "lednet/netoptions.h"

#include "lednet/e131packets.h"

#include <algorithm>
#include <optional>

namespace {

// Digits only, within lowest..highest.
std::optional<int> wholeNumber(const QString &text, int lowest, int highest)
{
    // Nine digits stay below the largest int, so toInt() cannot overflow. Signs, spaces and digits
    // of other scripts are refused, while leading zeros pass: "060" reads as 60.
    if (text.isEmpty() || text.size() > 9
        || !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const int value = text.toInt();
    if (value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// "bad fps '0' in --output '...': want ...", the value placed as every output option has it.
QString refusal(const QString &where, const QString &value, const QString &allowed)
{
    const qsizetype in = where.indexOf(u' ');
    // arg() with several strings fills the places in one pass, so a "%1" inside the value or the
    // option text stays as it was typed.
    return in < 0 ? QStringLiteral("bad %1 '%2': want %3").arg(where, value, allowed)
                  : QStringLiteral("bad %1 '%2'%3: want %4")
                        .arg(where.left(in), value, where.mid(in), allowed);
}

} // namespace

const QStringList &NetOptions::names()
{
    static const QStringList kNames{QStringLiteral("fps"), QStringLiteral("channels"),
        QStringLiteral("source"), QStringLiteral("priority")};
    return kNames;
}

QString NetOptions::set(
    NetSettings &settings, const QString &name, const QString &value, const QString &where)
{
    // An empty string means success, as it does for set() itself, so the callers below can return
    // the result directly.
    const auto number = [&](int &field, int lowest, int highest) {
        const std::optional<int> read = wholeNumber(value, lowest, highest);
        if (!read)
            return refusal(where, value, QStringLiteral("%1 to %2").arg(lowest).arg(highest));
        field = *read;
        return QString();
    };
    if (name == u"fps")
        return number(settings.fps, 1, NetSettings::kMostFps);
    if (name == u"channels")
        return number(settings.channels, 1, NetSettings::kMostChannels);
    if (name == u"priority")
        return number(settings.priority, 0, E131Packets::kHighestPriority);
    if (name == u"source") {
        if (value.isEmpty())
            return refusal(where, value, QStringLiteral("a name"));
        settings.source = value;
        return {};
    }
    // Another reader's name: whether a name is known at all is judged by the caller.
    return {};
}
