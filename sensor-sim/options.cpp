// SPDX-License-Identifier: GPL-3.0-or-later
#include "sensor-sim/options.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>

namespace tq::sim {

namespace {

// The bounds are inclusive. from_chars takes a leading '-' but no '+' or blanks, and ptr != end
// refuses trailing text. So "12x" and "" fail, and "250" fails for an address with hi 249. A value
// too large for long fails through ec.
bool ParseInt(const std::string& text, long lo, long hi, long* out)
{
    long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < lo || value > hi) {
        return false;
    }
    *out = value;
    return true;
}

// A reading given as a register word, or as negative hundredths (-200 is
// the word 65336).
bool ParseReading(const std::string& text, std::uint16_t* out)
{
    long value = 0;
    // The range is wide enough for every register word and for negative hundredths down to -32768.
    if (!ParseInt(text, -32768, 65535, &value)) {
        return false;
    }
    *out = static_cast<std::uint16_t>(value < 0 ? value + 65536 : value);
    return true;
}

// One numeric option: its inclusive bounds and a setter that stores the checked value into
// SimOptions. No hi in the table exceeds 4,000,000, so each narrowing cast to int keeps the value.
struct IntOption
{
    long lo;
    long hi;
    std::function<void(SimOptions&, long)> set;
};

const std::map<std::string, IntOption>& IntOptions()
{
    // Built once on the first call and shared afterwards. Names are matched exactly, after any
    // "=value" has been split off.
    static const std::map<std::string, IntOption> options = {
        {"--baud", {50, 4'000'000, [](SimOptions& o, long v) { o.baud = static_cast<int>(v); }}},
        {"--drift", {0, 20000, [](SimOptions& o, long v) { o.drift = static_cast<int>(v); }}},
        {"--drift-period",
         {1, 86400, [](SimOptions& o, long v) { o.driftPeriod = static_cast<int>(v); }}},
        {"--delay", {0, 600'000, [](SimOptions& o, long v) { o.delayMs = static_cast<int>(v); }}},
        {"--no-reply",
         {1, 1'000'000,
          [](SimOptions& o, long v) { o.faults.noReplyEvery = static_cast<int>(v); }}},
        {"--short-reply",
         {1, 1'000'000,
          [](SimOptions& o, long v) { o.faults.shortReplyEvery = static_cast<int>(v); }}},
        {"--bad-crc",
         {1, 1'000'000, [](SimOptions& o, long v) { o.faults.badCrcEvery = static_cast<int>(v); }}},
        {"--garbage",
         {1, 1'000'000,
          [](SimOptions& o, long v) { o.faults.garbageEvery = static_cast<int>(v); }}},
        {"--vanish-after",
         {1, 1'000'000, [](SimOptions& o, long v) { o.faults.vanishAfter = static_cast<int>(v); }}},
        {"--late-reply",
         {1, 1'000'000, [](SimOptions& o, long v) { o.faults.lateEvery = static_cast<int>(v); }}},
        {"--late-by",
         {1, 600'000, [](SimOptions& o, long v) { o.faults.lateByMs = static_cast<int>(v); }}},
        {"--back-after",
         {0, 600'000, [](SimOptions& o, long v) { o.backAfterMs = static_cast<int>(v); }}},
    };
    return options;
}

}  // namespace

// Walks the arguments once and returns at the first error, with the options filled in only that
// far. The checks that relate one option to another run after the loop, so those options may come
// in any order.
ParsedOptions ParseOptions(const std::vector<std::string>& args)
{
    ParsedOptions parsed;
    SimOptions& o = parsed.options;
    bool addressGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        // Only arguments starting with "--" are split, at their first '='. For example,
        // "--baud=14400" gives the name "--baud" and the value "14400". "-h=1" is not split and
        // ends up unknown.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            inlineValue = true;
        }
        // An inline value is used as it stands, even when empty. Otherwise the next argument is
        // consumed, whatever it looks like, and i moves past it so the loop does not read it again
        // as an option.
        const auto takeValue = [&]() -> bool {
            if (inlineValue) {
                return true;
            }
            if (i + 1 >= args.size()) {
                parsed.error = name + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };

        if (name == "--help" || name == "-h") {
            o.help = true;
        } else if (name == "--pace") {
            o.pace = true;
        } else if (name == "--echo-from-old") {
            o.sensor.echoFromOld = true;
        } else if (name == "--log") {
            o.log = true;
        } else if (name == "--link" || name == "--device") {
            if (!takeValue()) {
                return parsed;
            }
            // This catches both "--link=" and an empty next argument.
            if (value.empty()) {
                parsed.error = name + " needs a path";
                return parsed;
            }
            (name == "--link" ? o.link : o.device) = value;
        } else if (name == "--address") {
            if (!takeValue()) {
                return parsed;
            }
            long number = 0;
            if (!ParseInt(value, 1, 249, &number)) {
                parsed.error = "--address takes a whole number 1 ... 249, not '" + value + "'";
                return parsed;
            }
            const auto address = static_cast<std::uint8_t>(number);
            // The first address counts as taken only once an --address has set it, because before
            // that it holds the default. So "--address 1" with the default 1 is accepted, while
            // "--address 3 --address 3" is refused.
            const bool taken = (addressGiven && o.sensor.address == address) ||
                               std::find(o.moreAddresses.begin(), o.moreAddresses.end(), address) !=
                                   o.moreAddresses.end();
            if (taken) {
                parsed.error = "--address " + value + " is given twice";
                return parsed;
            }
            // The first --address replaces the default; each later one is added to moreAddresses
            // in the order given.
            if (addressGiven) {
                o.moreAddresses.push_back(address);
            } else {
                o.sensor.address = address;
                addressGiven = true;
            }
        } else if (name == "--fault-at") {
            if (!takeValue()) {
                return parsed;
            }
            long number = 0;
            if (!ParseInt(value, 1, 249, &number)) {
                parsed.error = "--fault-at takes an address 1 ... 249, not '" + value + "'";
                return parsed;
            }
            // Repeats are kept. Whether the address belongs to a sensor is checked only after the
            // loop, since its --address may come later.
            o.faultAddresses.push_back(static_cast<std::uint8_t>(number));
        } else if (name == "--silent-at") {
            if (!takeValue()) {
                return parsed;
            }
            // The dash is searched from the colon on, so in "3:5-9" the address is 3, FROM is 5
            // and TO is 9. TO has FROM as its lower bound, so "3:9-5" is refused, and so is a
            // value without a colon.
            const auto colon = value.find(':');
            const auto dash = value.find('-', colon == std::string::npos ? 0 : colon);
            long a = 0;
            long from = 0;
            long to = 0;
            if (colon == std::string::npos || dash == std::string::npos ||
                !ParseInt(value.substr(0, colon), 1, 249, &a) ||
                !ParseInt(value.substr(colon + 1, dash - colon - 1), 1, 1'000'000'000, &from) ||
                !ParseInt(value.substr(dash + 1), from, 1'000'000'000, &to)) {
                parsed.error =
                    "--silent-at takes ADDRESS:FROM-TO (requests to that sensor, "
                    "counted from 1), not '" +
                    value + "'";
                return parsed;
            }
            // Ranges are stored as given; overlapping or repeated ranges for one address are all
            // kept.
            o.silences.push_back(
                {static_cast<std::uint8_t>(a), static_cast<int>(from), static_cast<int>(to)});
        } else if (name == "--bad-crc-at") {
            if (!takeValue()) {
                return parsed;
            }
            long number = 0;
            if (!ParseInt(value, 1, 249, &number)) {
                parsed.error = "--bad-crc-at takes an address 1 ... 249, not '" + value + "'";
                return parsed;
            }
            o.badCrcAddresses.push_back(static_cast<std::uint8_t>(number));
        } else if (name == "--temperature" || name == "--humidity") {
            if (!takeValue()) {
                return parsed;
            }
            // The value goes through ParseReading, so "-200" is stored as the word 65336.
            std::uint16_t word = 0;
            if (!ParseReading(value, &word)) {
                parsed.error = name +
                               " takes a register word 0 ... 65535 or negative hundredths, not '" +
                               value + "'";
                return parsed;
            }
            (name == "--temperature" ? o.sensor.temperature : o.sensor.humidity) = word;
        } else if (const auto it = IntOptions().find(name); it != IntOptions().end()) {
            if (!takeValue()) {
                return parsed;
            }
            long number = 0;
            if (!ParseInt(value, it->second.lo, it->second.hi, &number)) {
                parsed.error = name + " takes a whole number " + std::to_string(it->second.lo) +
                               " ... " + std::to_string(it->second.hi) + ", not '" + value + "'";
                return parsed;
            }
            it->second.set(o, number);
        } else {
            // The argument is quoted as typed, including any "=value".
            parsed.error = "unknown option '" + args[i] + "'";
            return parsed;
        }
    }
    // Help skips the checks below, so "--help" alone still prints the text even without --link or
    // --device.
    if (o.help) {
        return parsed;
    }
    // When no --address was given, the sensor's address is still the default, and it counts here.
    const auto ours = [&](std::uint8_t a) {
        return a == o.sensor.address || std::find(o.moreAddresses.begin(), o.moreAddresses.end(),
                                                  a) != o.moreAddresses.end();
    };
    // Each address list is checked separately, and the first stray address ends parsing with its
    // own message.
    for (const std::uint8_t a : o.faultAddresses) {
        if (!ours(a)) {
            parsed.error =
                "--fault-at " + std::to_string(a) + " is not one of the --address values";
            return parsed;
        }
    }
    for (const auto& silence : o.silences) {
        if (!ours(silence.address)) {
            parsed.error = "--silent-at " + std::to_string(silence.address) +
                           " is not one of the --address values";
            return parsed;
        }
    }
    for (const std::uint8_t a : o.badCrcAddresses) {
        if (!ours(a)) {
            parsed.error =
                "--bad-crc-at " + std::to_string(a) + " is not one of the --address values";
            return parsed;
        }
    }
    // How late, without which replies: a setting that would do nothing.
    const bool lateByGiven = std::any_of(args.begin(), args.end(), [](const std::string& a) {
        return a == "--late-by" || a.rfind("--late-by=", 0) == 0;
    });
    // The raw arguments are scanned because lateByMs starts at 1000, so its value cannot show
    // whether --late-by was given. The scan covers both the spaced and the "=" form.
    if (lateByGiven && o.faults.lateEvery == 0) {
        parsed.error = "--late-by works only with --late-reply";
        return parsed;
    }
    // Exactly one of the two must be set: both empty and both given produce the same message. This
    // check comes before the --back-after one, so only one error is reported.
    if (o.link.empty() == o.device.empty()) {
        parsed.error = "give either --link PATH or --device DEVICE";
    } else if (o.backAfterMs >= 0 && (o.link.empty() || o.faults.vanishAfter == 0)) {
        parsed.error = "--back-after works only with --link and --vanish-after";
    }
    return parsed;
}

std::string HelpText()
{
    // Returned as is. The ranges and defaults quoted here are written out by hand and are not
    // drawn from IntOptions or SimOptions.
    return R"(Usage: tq2296e-sim --link PATH [options]
       tq2296e-sim --device DEVICE [options]

A simulated TQ2296E temperature-and-humidity sensor speaking Modbus RTU
(8 data bits, no parity, 1 stop bit) on a serial line.

Line:
  --link PATH          create a pseudo-terminal and put a symbolic link to it
                       at PATH (e.g. run/COM1, so the tool reaches it as COM1);
                       the link is removed on exit
  --device DEVICE      use a serial device instead (e.g. /dev/ttyUSB0)
  --baud RATE          the sensor's line speed, default 9600; it times the
                       3.5-character silence that ends a request and the
                       byte-by-byte pace. On a pseudo-terminal, requests sent
                       while the other end is set to another speed are not
                       understood and go unanswered, as on a real line

Sensor:
  --address N          Modbus address 1 ... 249, default 1; the sensor also
                       answers 250 for the address read and the correction
                       writes, and carries out writes to 0 (broadcast)
                       without answering. Repeat it for more sensors on the
                       same line (--address 3 --address 17): each reads 1.00
                       more than the one before; the first answers 250
  --echo-from-old      echo an address change from the old address, as a
                       standard Modbus slave does (default: from the new one)
  --temperature WORD   temperature register in hundredths of a degree,
                       default 2500 (25.00); 65535 is a faulty sensor; words
                       above 20000 are negative readings (two's complement),
                       which can also be given as negative hundredths (-200)
  --humidity WORD      humidity register in hundredths of %RH, default 6000
  --drift HUNDREDTHS   let both readings wander slowly by up to this much
                       around the set values (default 0: fixed values)
  --drift-period S     seconds for one full swing of the drift, default 60

Timing:
  --delay MS           wait MS milliseconds before each reply
  --pace               send each reply byte by byte at the line speed instead
                       of all at once

Faults (N counts the requests meant for this sensor, from 1):
  --no-reply N         leave every N-th request unanswered
  --short-reply N      send every N-th reply without its last 3 bytes
  --bad-crc N          send every N-th reply with a wrong CRC
  --garbage N          send 3 noise bytes just ahead of every N-th reply
  --fault-at ADDR      the sensor at ADDR (one of the --address values)
                       reports its temperature element faulty (65535)
  --silent-at ADDR:FROM-TO
                       the sensor at ADDR leaves its requests FROM ... TO
                       (counted for it alone, from 1) unanswered, as if
                       unplugged for a while; may be repeated
  --bad-crc-at ADDR    the sensor at ADDR (one of the --address values) sends
                       every reply with a wrong CRC; the others are sound
  --late-reply N       send every N-th reply --late-by milliseconds late
  --late-by MS         how late, default 1000; only with --late-reply
  --vanish-after N     go away after N requests: close the line, remove the
                       link and exit
  --back-after MS      with --vanish-after: come back MS milliseconds after
                       going away, on a new pseudo-terminal at the same link,
                       instead of exiting

Output:
  --log                write each request and reply in hex on standard error
  --help               show this text

When the line is ready its device path is written on standard output as one
line (again after each --back-after return). SIGINT or SIGTERM stop the
sensor and remove its link.
)";
}

}  // namespace tq::sim
