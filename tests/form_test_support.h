// The main window's tests without a controller: a directory of the test's own to work in, a device
// directory for discovery, alerts recorded, and the widget geometry the layout checks compare.
#pragma once

#include <gtest/gtest.h>

#include <FL/Fl_Widget.H>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "app/alert.h"
#include "app/main_form.h"
#include "support/catalogue.h"

namespace windowtest {

namespace fs = std::filesystem;

inline std::vector<std::string>& Alerts()
{
    static std::vector<std::string> alerts;
    return alerts;
}

inline void RecordAlert(const char* text)
{
    Alerts().emplace_back(text);
}

inline std::string BuildDir()
{
    return std::getenv("DSPCAL_BINARY_DIR");
}

struct Geometry {
    int x, y, w, h;
    bool operator==(const Geometry& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

inline std::ostream& operator<<(std::ostream& out, const Geometry& g)
{
    return out << g.x << "," << g.y << " " << g.w << "x" << g.h;
}

inline Geometry GeometryOf(const Fl_Widget* w)
{
    return {w->x(), w->y(), w->w(), w->h()};
}

// Each test works in a directory of its own (ctest runs the cases of one binary side by side) with its
// own device directory for discovery; no catalogue loaded, interface state cleared, alerts recorded.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/dspcal-form-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        devDir = root / "dev";
        workDir = root / "work";
        fs::create_directories(devDir);
        fs::create_directories(workDir);
        previousDir = fs::current_path();
        fs::current_path(workDir);
        setenv("DSPCAL_DEV_DIR", devDir.c_str(), 1);
        Alerts().clear();
        SetAlertSink(RecordAlert);
        FreeCatalogue();
    }

    void TearDown() override
    {
        form.reset();
        SetAlertSink(nullptr);
        FreeCatalogue();
        unsetenv("DSPCAL_DEV_DIR");
        fs::current_path(previousDir);
        fs::remove_all(root);
    }

    fs::path root, devDir, workDir, previousDir;
    std::unique_ptr<xMainForm> form;
};

}  // namespace windowtest
