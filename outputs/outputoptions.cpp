/*
 * Option texts are checked here and stored in OutputSettings, either one name and value at a time
 * through set() or as a whole --output description through parseOutput(), which uses set() for the
 * names that are not the network's own. Functions that return a QString message answer with an
 * empty one when all is well and otherwise with the words for the user. check() and checkDevices()
 * judge what a single value cannot show, so they belong after all the options have been read.
 */
#include "outputs/outputoptions.h"

#include "lednet/netoptions.h"
#include "system/commandline.h"

#include <QRegularExpression>

namespace {

// The refusal texts below spell these limits out by hand, so a limit changed here must be changed
// there too.
constexpr qint32 kLowestSpeed = 50;
constexpr qint32 kHighestSpeed = 4000000;
constexpr int kLongestOpenDelayMs = 10000;
constexpr double kShortestIdle = 0.1;
constexpr double kLongestIdle = 3600;
constexpr int kLargestRegionSide = 32767;

// "bad --brightness '0': want ...", or "bad brightness '0' in --output '...': want ...".
QString refusal(const QString &where, const QString &value, const QString &allowed)
{
    // The first space parts the option's name from the place it stood in, so the name itself must
    // not hold a space.
    const qsizetype in = where.indexOf(u' ');
    return in < 0 ? QStringLiteral("bad %1 '%2': want %3").arg(where, value, allowed)
                  : QStringLiteral("bad %1 '%2'%3: want %4")
                        .arg(where.left(in), value, where.mid(in), allowed);
}

// Callers must test the optional before reading it: "off" is a valid answer holding false, and
// only other text gives nullopt.
std::optional<bool> onOff(const QString &text)
{
    if (text == u"on")
        return true;
    if (text == u"off")
        return false;
    return std::nullopt;
}

// Seconds with an optional fraction: 5, 0.5.
std::optional<double> seconds(const QString &text, double lowest, double highest)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const double value = text.toDouble();
    if (value < lowest || value > highest)
        return std::nullopt;
    return value;
}

std::optional<LedRegion> region(const QString &text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return std::nullopt;
    std::optional<qint32> values[4];
    // X and Y may be 0 but width and height start at 1, so an accepted region always holds at
    // least one LED. "0,8,16,8" gives a region 16 wide and 8 high that starts 8 rows down.
    for (int i = 0; i < 4; ++i)
        values[i] = CommandLine::wholeNumber(parts[i], i < 2 ? 0 : 1, kLargestRegionSide);
    for (const auto &value : values) {
        if (!value)
            return std::nullopt;
    }
    return LedRegion{*values[0], *values[1], *values[2], *values[3]};
}

// An empty answer means either that the value was stored or that the name belongs to another
// setter; setIdle() and setMapping() keep the same rule, which lets set() try them in turn.
QString setLine(
    OutputSettings &settings, const QString &name, const QString &value, const QString &where)
{
    if (name == u"speed") {
        // The number is only checked here; the settings keep the speed as text.
        if (!CommandLine::wholeNumber(value, kLowestSpeed, kHighestSpeed))
            return refusal(where, value, QStringLiteral("50 to 4000000"));
        settings.speed = value;
    } else if (name == u"framing") {
        // Used only as a test: the settings keep the framing as typed, not in the converted form
        // that lineFraming() returns.
        if (!OutputOptions::lineFraming(value))
            return refusal(where, value,
                QStringLiteral("data bits 7 or 8, parity n e o m s, stop bits 1 or 2, as in 8n1"));
        settings.framing = value;
    } else if (name == u"open-delay") {
        const std::optional<qint32> delay = CommandLine::wholeNumber(value, 0, kLongestOpenDelayMs);
        if (!delay)
            return refusal(where, value, QStringLiteral("milliseconds, 0 to 10000"));
        settings.openDelayMs = *delay;
    } else if (name == u"dtr" || name == u"rts") {
        const std::optional<bool> on = onOff(value);
        if (!on)
            return refusal(where, value, QStringLiteral("on or off"));
        (name == u"dtr" ? settings.dtr : settings.rts) = *on;
    }
    return {};
}

QString setIdle(
    OutputSettings &settings, const QString &name, const QString &value, const QString &where)
{
    if (name == u"idle") {
        if (value == u"hold")
            settings.idle = IdleMode::Hold;
        else if (value == u"blank")
            settings.idle = IdleMode::Blank;
        else if (value == u"fade")
            settings.idle = IdleMode::Fade;
        else
            return refusal(where, value, QStringLiteral("hold, blank or fade"));
    } else if (name == u"idle-after") {
        const std::optional<double> after = seconds(value, kShortestIdle, kLongestIdle);
        if (!after)
            return refusal(where, value, QStringLiteral("seconds, 0.1 to 3600"));
        settings.idleAfterSeconds = *after;
    } else if (name == u"repeat") {
        const std::optional<double> every = seconds(value, 0, kLongestIdle);
        // Zero has to pass because it turns the repeat off, so seconds() is called with 0 as its
        // lowest and the gap above it is closed here: 0.05 is refused, 0 and 0.1 are taken.
        if (!every || (*every > 0 && *every < kShortestIdle))
            return refusal(where, value, QStringLiteral("seconds, 0 (off) or 0.1 to 3600"));
        settings.repeatSeconds = *every;
    }
    return {};
}

QString setMapping(
    OutputSettings &settings, const QString &name, const QString &value, const QString &where)
{
    LedOptions &leds = settings.leds;
    if (name == u"format") {
        const std::optional<LedFormat> format = LedOptions::parseFormat(value);
        if (!format)
            return refusal(where, value, QStringLiteral("raw, adalight, tpm2 or glediator"));
        leds.format = *format;
    } else if (name == u"order") {
        const std::optional<std::array<int, 3>> order = LedOptions::parseOrder(value);
        if (!order)
            return refusal(where, value, QStringLiteral("rgb, rbg, grb, gbr, brg or bgr"));
        leds.order = *order;
    } else if (name == u"region") {
        const std::optional<LedRegion> part = region(value);
        if (!part)
            return refusal(where, value,
                QStringLiteral("X,Y,W,H with X and Y 0 to 32767, W and H 1 to 32767"));
        leds.region = part;
    } else if (name == u"rotate") {
        const std::optional<qint32> degrees = CommandLine::wholeNumber(value, 0, 270);
        // The range alone would let 45 through; its remainder of 45 refuses it, and only 0, 90,
        // 180 and 270 are left.
        if (!degrees || *degrees % 90 != 0)
            return refusal(where, value, QStringLiteral("0, 90, 180 or 270"));
        leds.rotate = *degrees;
    } else if (name == u"flip") {
        if (value == u"none")
            leds.flip = LedFlip::None;
        else if (value == u"x")
            leds.flip = LedFlip::X;
        else if (value == u"y")
            leds.flip = LedFlip::Y;
        else
            return refusal(where, value, QStringLiteral("none, x or y"));
    } else if (name == u"serpentine") {
        // The bare name arrives with an empty value and means on.
        const std::optional<bool> on = value.isEmpty() ? true : onOff(value);
        if (!on)
            return refusal(where, value, QStringLiteral("on or off"));
        leds.serpentine = *on;
    } else if (name == u"brightness") {
        const std::optional<qint32> percent = CommandLine::wholeNumber(value, 1, 100);
        if (!percent)
            return refusal(where, value, QStringLiteral("percent, 1 to 100"));
        leds.brightness = *percent;
    }
    return {};
}

} // namespace

// Kept in step with the setters by hand: parseOutput() refuses a name that is missing here, while
// one listed here without a setter would be accepted and do nothing. The order is also the one
// shown to the user in the message about an unknown name.
const QStringList &OutputOptions::names()
{
    static const QStringList all{QStringLiteral("speed"), QStringLiteral("framing"),
        QStringLiteral("format"), QStringLiteral("order"), QStringLiteral("region"),
        QStringLiteral("rotate"), QStringLiteral("flip"), QStringLiteral("serpentine"),
        QStringLiteral("brightness"), QStringLiteral("idle"), QStringLiteral("idle-after"),
        QStringLiteral("repeat"), QStringLiteral("open-delay"), QStringLiteral("dtr"),
        QStringLiteral("rts")};
    return all;
}

const QStringList &OutputOptions::networkNames()
{
    // A network panel has no line and takes its format from its URL.
    static const QStringList all = [] {
        // Speed, framing, format, open-delay, dtr and rts are left out, so parseOutput() refuses
        // them for a network panel as unknown names.
        QStringList shared{QStringLiteral("order"), QStringLiteral("region"),
            QStringLiteral("rotate"), QStringLiteral("flip"), QStringLiteral("serpentine"),
            QStringLiteral("brightness"), QStringLiteral("idle"), QStringLiteral("idle-after"),
            QStringLiteral("repeat")};
        return shared + NetOptions::names();
    }();
    return all;
}

// Only these names may stand in an --output description without a value.
bool OutputOptions::isSwitch(const QString &name)
{
    return name == u"serpentine";
}

QString OutputOptions::set(
    OutputSettings &settings, const QString &name, const QString &value, const QString &where)
{
    // Each name belongs to one setter, so their order does not matter. A name that none of them
    // knows also ends in the empty answer, so the caller has to check names beforehand, as
    // parseOutput() does.
    for (const auto setter : {setLine, setIdle, setMapping}) {
        if (const QString refused = setter(settings, name, value, where); !refused.isEmpty())
            return refused;
    }
    return {};
}

// The settings are filled while the text is read: what it does not name keeps the value the caller
// put there, and after a refusal the parts before the bad one have already been stored.
QString OutputOptions::parseOutput(const QString &described, OutputSettings &settings)
{
    const QString where = QStringLiteral("--output '%1'").arg(described);
    QStringList parts = described.split(u',');
    // Splitting gives at least one part even for an empty text, so there is always a first one to
    // take.
    settings.device = parts.takeFirst();
    // An equals sign here usually means the device was forgotten, as in
    // "speed=115200,format=tpm2".
    if (settings.device.isEmpty() || settings.device.contains(u'='))
        return QStringLiteral("bad %1: want DEVICE[,name=value...]").arg(where);
    const bool network = settings.isNetwork();
    if (network) {
        // Within this block the name hides the function refusal(); the text from parse() goes to
        // the user unchanged.
        QString refusal;
        const std::optional<NetTarget> target = NetTarget::parse(settings.device, &refusal);
        if (!target)
            return refusal;
        settings.net.target = *target;
    } else if (!settings.device.contains(u'/') && !CommandLine::portNumber(settings.device, 255)) {
        return QStringLiteral(
            "bad device '%1' in %2: want a device path or a port number 1 to 255 (5, COM5)")
            .arg(settings.device, where);
    }
    const QStringList &known = network ? networkNames() : names();
    QString name;
    QString value;
    // Applies the pair read last. It runs one part late, because a region is complete only when
    // the next name or the end of the text is reached; on the first call there is no name yet and
    // nothing happens.
    const auto apply = [&]() -> QString {
        if (name.isEmpty())
            return {};
        if (network && NetOptions::names().contains(name))
            return NetOptions::set(settings.net, name, value, name + u" in " + where);
        return set(settings, name, value, name + u" in " + where);
    };
    for (const QString &part : std::as_const(parts)) {
        const qsizetype equals = part.indexOf(u'=');
        // The region's own commas: its numbers follow region= as parts of their own.
        if (equals < 0 && name == u"region" && !part.isEmpty() && part[0].isDigit()) {
            // "region=0,0,16,8" arrives as the four parts "region=0", "0", "16" and "8", and the
            // value grows back to "0,0,16,8". A fifth number would be joined as well and then
            // refused by region() for its count.
            value += u',' + part;
            continue;
        }
        // The pair before must be stored before name and value are overwritten.
        if (const QString refused = apply(); !refused.isEmpty())
            return refused;
        name = equals < 0 ? part : part.left(equals);
        // Only the first equals sign divides, so a value may contain others.
        value = equals < 0 ? QString() : part.mid(equals + 1);
        if (!known.contains(name))
            return QStringLiteral("unknown name '%1' in %2: want %3")
                .arg(name, where, known.join(QStringLiteral(", ")));
        if (equals < 0 && !isSwitch(name))
            return QStringLiteral("%1 in %2 needs a value: want %1=VALUE").arg(name, where);
    }
    // The last pair is still waiting when the loop ends; without this call it would be lost.
    return apply();
}

QString OutputOptions::check(const OutputSettings &settings, const QString &where)
{
    // A network panel always maps pixels, and its universes carry any number of LEDs.
    if (settings.isNetwork())
        return {};
    const LedOptions &leds = settings.leds;
    if (leds.format == LedFormat::Raw && leds.mapsPixels())
        return QStringLiteral(
            "%1: --region, --rotate, --flip, --serpentine, --brightness and "
            "--order want a format of LEDs (adalight, tpm2 or glediator), not raw")
            .arg(where);
    // Only a region has a size known before the stream starts.
    if (leds.region && leds.region->ledCount() > LedOptions::maxLeds(leds.format))
        return QStringLiteral("%1: a region of %2 LEDs is more than %3 carries: want at most %4")
            .arg(where)
            .arg(leds.region->ledCount())
            .arg(LedOptions::formatName(leds.format))
            .arg(LedOptions::maxLeds(leds.format));
    return {};
}

QString OutputOptions::checkDevices(const QList<OutputSettings> &outputs)
{
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        // Comparing with the earlier outputs only takes each pair once and never an output with
        // itself.
        for (qsizetype j = 0; j < i; ++j) {
            if (outputs[i].device == outputs[j].device)
                return QStringLiteral("two outputs on device '%1': want one --output per device")
                    .arg(outputs[i].device);
        }
    }
    return {};
}

std::optional<QString> OutputOptions::lineFraming(const QString &text)
{
    static const QRegularExpression framing(QStringLiteral("^([78])([nNeEoOmMsS])([12])$"));
    const QRegularExpressionMatch match = framing.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // The parity moves to the front in lower case, then data bits and stop bits: "8n1" becomes
    // "n,8,1" and "7E2" becomes "e,7,2".
    return match.captured(2).toLower() + u',' + match.captured(1) + u',' + match.captured(3);
}
