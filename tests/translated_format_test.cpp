// Format keys keep their arguments whatever the catalogue says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/translated_format.h"
#include "support/catalogue.h"

namespace {

TEST(TranslatedFormatTest, ComparesTheArgumentsTwoFormatsConsume)
{
    struct Case {
        const char* a;
        const char* b;
        int same;
    };
    const Case cases[] = {
        {"Nozzle %d", "Рукав %d", 1},
        {"vol. %2d.%02d", "%d,%d", 1},            // widths and flags may differ
        {"%d%%", "%% %d", 1},                     // "%%" consumes nothing
        {"%3d.%d\n%3d.%d", "%d %d %d %d", 1},
        {"%*d", "%d", 0},                         // a starred width takes an argument of its own
        {"Nozzle %d", "Рукав %s", 0},
        {"%d", "%ld", 0},
        {"%d", "", 0},
        {"", "%d", 0},
        {"%d", "%d %d", 0},
        {"%d", "%n", 0},
        {"%d", "%", 0},                           // cut short
        {"%d", "%y", 0},
        {"no arguments", "без аргументов", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SameConversions(c.a, c.b), c.same) << '"' << c.a << "\" / \"" << c.b << '"';
}

TEST(TranslatedFormatTest, FallsBackToTheKeyWhenTheTranslationDoesNotFit)
{
    FreeCatalogue();
    EXPECT_STREQ(TranslatedFormat("Nozzle %d"), "Nozzle %d");

    const std::string data = std::string(std::getenv("DSPCAL_BINARY_DIR")) + "/tests/app_data";
    ASSERT_EQ(LoadCatalogue("app_formats.mo", data.c_str()), 1);
    EXPECT_STREQ(TranslatedFormat("Nozzle %d"), "Nozzle %d");
    EXPECT_STREQ(TranslatedFormat("vol. %2d.%02d"), "об. %d,%d л");
    EXPECT_STREQ(TranslatedFormat("fin %2d.%02d"), "fin %2d.%02d");
    EXPECT_STREQ(TranslatedFormat("The controller reports %d nozzles; only the first 8 are shown"),
                 "The controller reports %d nozzles; only the first 8 are shown");
    EXPECT_STREQ(TranslatedFormat("stp %2d.%02d"), "100%% %2d.%02d");
    EXPECT_STREQ(TranslatedFormat("not in the catalogue %d"), "not in the catalogue %d");
    FreeCatalogue();
}

}  // namespace
