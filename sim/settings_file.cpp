// Reads dspsim's settings file with the project's own settings reader and checks every value.
#include "sim/settings_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "settings/ini_reader.h"

namespace sim {

namespace {

class Reader {
public:
    Reader(TIniReader& ini, const std::string& path) : ini(ini), path(path) {}

    // Empty until a value fails; then the first failure is kept.
    std::string error;

    bool Text(const char* section, const char* key, std::string& out)
    {
        char value[kIniValueBufferSize];
        if (ini.ReadString(section, key, value, sizeof value) != 1)
            return false;
        out = value;
        return true;
    }

    template <typename T>
    void Integer(const char* section, const char* key, T& out, long long low, long long high)
    {
        std::string text;
        if (!Text(section, key, text))
            return;
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(text.c_str(), &end, 0);
        if (errno || end == text.c_str() || *end != '\0' || v < low || v > high) {
            Fail(section, key, "wants a whole number from " + std::to_string(low) + " to " + std::to_string(high));
            return;
        }
        out = static_cast<T>(v);
    }

    void Flag(const char* section, const char* key, bool& out)
    {
        int v = out ? 1 : 0;
        Integer(section, key, v, 0, 1);
        out = v != 0;
    }

    void Real(const char* section, const char* key, double& out, double low, double high)
    {
        std::string text;
        if (!Text(section, key, text))
            return;
        errno = 0;
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (errno || end == text.c_str() || *end != '\0' || !(v >= low && v <= high)) {
            Fail(section, key, "wants a number from " + std::to_string(low) + " to " + std::to_string(high));
            return;
        }
        out = v;
    }

    void Fail(const char* section, const char* key, const std::string& why)
    {
        if (error.empty())
            error = path + ": [" + section + "] " + key + " " + why;
    }

private:
    TIniReader& ini;
    const std::string& path;
};

// Phases by name, for a nozzle's state at start.
bool PhaseByName(const std::string& name, uint8_t& phase)
{
    static const struct {
        const char* name;
        uint8_t phase;
    } kNames[] = {{"idle", 0x10}, {"authorised", 0x20}, {"filling", 0x30}, {"finished", 0x40}, {"stopped", 0x46}};
    for (const auto& n : kNames) {
        if (name == n.name) {
            phase = n.phase;
            return true;
        }
    }
    return false;
}

void ReadNozzle(Reader& r, const char* section, NozzleConfig& n)
{
    r.Real(section, "coefficient", n.coefficient, 0.000001, 255.0);
    r.Real(section, "ratio_b", n.ratioB, 0.5, 2.0);
    r.Integer(section, "pulses", n.pulsesPerLitre, 0, 65535);
    r.Integer(section, "counter", n.changeCounter, 0, 65535);
    r.Integer(section, "flow", n.flowMlPerSecond, 0, 1000000);
    r.Integer(section, "total", n.totalMl, 0, 999999990);
    r.Integer(section, "volume", n.volumeMl, 0, 9999990);
    r.Flag(section, "remote", n.remote);
    std::string state;
    if (r.Text(section, "state", state) && !PhaseByName(state, n.phase))
        r.Fail(section, "state", "wants idle, authorised, filling, finished or stopped");
}

}  // namespace

std::string LoadSettingsFile(const std::string& path, ControllerConfig& c)
{
    TIniReader ini;
    if (ini.Load(path.c_str()) != 1)
        return path + ": " + std::strerror(errno ? errno : ENOENT);
    Reader r(ini, path);

    const char* k = "controller";
    r.Integer(k, "kind", c.kind, 0, 2);
    r.Integer(k, "sides", c.sides, 1, kMaxSides);
    r.Integer(k, "nozzles", c.nozzles, 0, kMaxNozzles);
    for (int s = 0; s < kMaxSides; ++s) {
        const std::string suffix = s ? std::to_string(s + 1) : "";
        r.Integer(k, ("address" + suffix).c_str(), c.addresses[s], 1, 255);
        r.Integer(k, ("pressure" + suffix).c_str(), c.pressure[s], 0, 65535);
        r.Integer(k, ("mass_flow" + suffix).c_str(), c.massFlow[s], 0, 65535);
        r.Integer(k, ("counter" + suffix).c_str(), c.commonCounter[s], 0, 65535);
    }
    r.Flag(k, "broadcast", c.answerBroadcast);
    r.Integer(k, "ident_byte", c.identByte, -1, 255);
    r.Integer(k, "settings_length", c.mainSettingsLength, 0, 255);
    std::string ident;
    if (r.Text(k, "ident", ident))
        c.identText = ident + "\r\n";
    r.Integer(k, "password", c.password, 0, 65535);
    r.Flag(k, "password_required", c.passwordRequired);
    r.Integer(k, "password_tries", c.passwordTries, 0, 1000);
    r.Flag(k, "settings_key", c.settingsKey);
    r.Flag(k, "diagnostics", c.diagnostics);
    std::string date;
    if (r.Text(k, "date", date)) {
        unsigned d = 0, m = 0, y = 0;
        char tail = 0;
        if (std::sscanf(date.c_str(), "%u.%u.%u%c", &d, &m, &y, &tail) != 3 || d < 1 || d > 31 || m < 1 || m > 12
            || y > 99)
            r.Fail(k, "date", "wants DD.MM.YY");
        else {
            c.day = static_cast<uint8_t>(d);
            c.month = static_cast<uint8_t>(m);
            c.year = static_cast<uint8_t>(y);
        }
    }
    r.Integer(k, "authorise_ms", c.authoriseMs, 0, 600000);
    r.Flag(k, "keep_sale_volume", c.keepSaleVolume);
    // A controller-wide flow sets every nozzle; a nozzle section may then set its own.
    uint32_t flow = 0;
    bool flowSet = false;
    {
        std::string text;
        flowSet = r.Text(k, "flow", text);
        r.Integer(k, "flow", flow, 0, 1000000);
    }
    if (flowSet) {
        for (auto& side : c.nozzle) {
            for (auto& n : side)
                n.flowMlPerSecond = flow;
        }
    }

    const char* l = "line";
    r.Integer(l, "baud", c.baud, 0, 1000000);
    r.Integer(l, "turnaround_ms", c.turnaroundMs, 0, 60000);
    r.Integer(l, "frame_timeout_ms", c.frameTimeoutMs, 1, 600000);

    for (int s = 0; s < kMaxSides; ++s) {
        for (int i = 0; i < kMaxNozzles; ++i) {
            std::string section = "nozzle" + std::to_string(i + 1);
            if (s)
                section = "side" + std::to_string(s + 1) + " " + section;
            ReadNozzle(r, section.c_str(), c.nozzle[s][i]);
        }
    }

    if (!r.error.empty())
        return r.error;
    if (const char* why = c.Check())
        return path + ": " + why;
    return "";
}

}  // namespace sim
