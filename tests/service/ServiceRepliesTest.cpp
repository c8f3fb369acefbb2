#include "ServiceReplies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

void PrintTo(const VehicleInfo& v, std::ostream* out)
{
    *out << "{car=" << v.car << " ver=" << v.ver << " date=" << v.date << " host=" << v.host << " src=" << v.src
         << " fsc=" << v.fsc << " fscdir=" << v.fscdir << "}";
}

void PrintTo(const LauncherInfo& l, std::ostream* out)
{
    *out << "{host=" << l.host << " src=" << l.src << " file_name=" << l.file_name << " ver=" << l.ver
         << " date=" << l.date << " force=" << l.force << "}";
}

namespace {

// What an earlier lookup left behind, so that a case shows which fields a reply overwrites.
const VehicleInfo kEarlier {"OLDCAR", "OLDVER", "OLDDATE", "http://old", "oldsrc", "Y", "oldfsc"};

std::string Vehicle(const std::string& members)
{
    return "{\"result\":{" + members + "}}";
}

TEST(ParseVehicleReply, StoresFoundVehiclesAndKeepsEverythingOtherwise)
{
    const struct {
        const char* name;
        std::string reply;
        int result;
        VehicleInfo after;
    } cases[] = {
        {"complete reply",
         Vehicle(R"("res":"Y","car":"SKYRAIL","ver":"2019","date":"2019-05-01","host":"http://files","src":"map","fsc":"Y","fscdir":"fsc")"),
         0, {"SKYRAIL", "2019", "2019-05-01", "http://files", "map", "Y", "fsc"}},
        {"only N means unknown, lower-case n is found", Vehicle(R"("res":"n","car":"C")"), 0, {"C", "", "", "", "", "N", "oldfsc"}},
        {"res of N", Vehicle(R"("res":"N","car":"C")"), -1, kEarlier},
        {"res absent", Vehicle(R"("car":"C")"), -1, kEarlier},
        {"result absent", R"({"other":{"res":"Y"}})", -1, kEarlier},
        {"res null reads as empty text, which is found", Vehicle(R"("res":null)"), 0, {"", "", "", "", "", "N", "oldfsc"}},
        {"fsc other than Y keeps fscdir", Vehicle(R"("res":"Y","fsc":"y","fscdir":"new")"), 0, {"", "", "", "", "", "y", "oldfsc"}},
        {"fsc Y without fscdir empties it", Vehicle(R"("res":"Y","fsc":"Y")"), 0, {"", "", "", "", "", "Y", ""}},
        {"numbers, words and null as text",
         Vehicle(R"("res":"Y","car":true,"ver":2019,"date":null,"host":-5,"src":18446744073709551615,"fsc":false)"), 0,
         {"true", "2019", "", "-5", "18446744073709551615", "false", "oldfsc"}},
        {"reals as their shortest decimal", Vehicle(R"("res":"Y","car":0.1,"ver":2.50,"host":1e3,"src":1e20)"), 0,
         {"0.1", "2.5", "", "1000", "100000000000000000000", "N", "oldfsc"}},
        {"strings byte for byte, escapes decoded, only the date repaired",
         Vehicle("\"res\":\"Y\",\"car\":\"\xFF\xEC\x8B\",\"ver\":\"a\\u00e9\\\"\",\"date\":\"\xFF" "2019\xEB\x85\x84\""), 0,
         {"\xFF\xEC\x8B", "a\xC3\xA9\"", "\xEF\xBF\xBD" "2019\xEB\x85\x84", "", "", "N", "oldfsc"}},
        {"comments allowed", "// reply\n{/* r */\"result\":{\"res\":\"Y\", // car\n\"car\":\"C\"}}", 0,
         {"C", "", "", "", "", "N", "oldfsc"}},
        {"text after the first value ignored", Vehicle(R"("res":"Y","car":"C")") + " trailing", 0,
         {"C", "", "", "", "", "N", "oldfsc"}},
        {"text after the first NUL ignored", Vehicle(R"("res":"Y","car":"C")") + std::string("\0{", 2), 0,
         {"C", "", "", "", "", "N", "oldfsc"}},
        {"NUL first leaves nothing", std::string("\0", 1) + Vehicle(R"("res":"Y")"), 1, kEarlier},
        {"empty", "", 1, kEarlier},
        {"html error page", "<html><body>500</body></html>", 1, kEarlier},
        {"cut off", R"({"result":{"res":"Y","car":"SKY)", 1, kEarlier},
        {"trailing comma", Vehicle(R"("res":"Y",)"), 1, kEarlier},
        {"root an array", std::string("[").append(Vehicle(R"("res":"Y")")).append("]"), 1, kEarlier},
        {"root a text", R"("Y")", 1, kEarlier},
        {"result a text", R"({"result":"Y"})", 1, kEarlier},
        {"result an array", R"({"result":[{"res":"Y"}]})", 1, kEarlier},
        {"result null", R"({"result":null})", 1, kEarlier},
        {"field an array", Vehicle(R"("res":"Y","car":"C","ver":[2019])"), 1, kEarlier},
        {"field an object", Vehicle(R"("res":"Y","car":"C","date":{"y":2019})"), 1, kEarlier},
        {"res an object", Vehicle(R"("res":{"v":"Y"})"), 1, kEarlier},
        {"unused fscdir an array", Vehicle(R"("res":"Y","fsc":"N","fscdir":[])"), 1, kEarlier},
        {"deep nesting", Vehicle(R"("res":"Y","car":)" + std::string(100000, '[')), 1, kEarlier},
    };
    for (const auto& c : cases) {
        VehicleInfo info = kEarlier;
        EXPECT_EQ(ParseVehicleReply(info, c.reply), c.result) << c.name;
        EXPECT_EQ(info, c.after) << c.name;
    }
}

TEST(ParseVehicleReply, ReadsABufferOnlyUpToItsFirstNul)
{
    char buffer[4096] = R"({"result":{"res":"Y","car":"C"}})";
    std::fill(std::end(buffer) - 8, std::end(buffer) - 1, '}');
    VehicleInfo info;
    EXPECT_EQ(ParseVehicleReply(info, std::string_view(buffer, sizeof buffer)), 0);
    EXPECT_EQ(info.car, "C");
}

TEST(ParseLauncherReply, StoresEveryFieldAsSentWhenFound)
{
    const LauncherInfo earlier {"http://old", "/old", "old.deb", "1.0.0.0", "old", "N"};
    const struct {
        const char* name;
        std::string reply;
        int result;
        LauncherInfo after;
    } cases[] = {
        {"complete reply",
         R"({"result":{"res":"Y","host":"http://h","src":"/up","file_name":"tovek.deb","ver":"2.0.0.2","date":"2024-01-02","force":"Y"}})",
         0, {"http://h", "/up", "tovek.deb", "2.0.0.2", "2024-01-02", "Y"}},
        {"absent fields become empty", R"({"result":{"res":"Y","ver":2}})", 0, {"", "", "", "2", "", ""}},
        {"date kept byte for byte", "{\"result\":{\"res\":\"Y\",\"date\":\"\xB3\xE2\"}}", 0, {"", "", "", "", "\xB3\xE2", ""}},
        {"res of N", R"({"result":{"res":"N","ver":"9"}})", -1, earlier},
        {"res absent", R"({"result":{"ver":"9"}})", -1, earlier},
        {"not JSON", "Service Unavailable", 1, earlier},
        {"root a number", "5", 1, earlier},
        {"result an array", R"({"result":[]})", 1, earlier},
        {"field an object", R"({"result":{"res":"Y","force":{}}})", 1, earlier},
        {"deep nesting", std::string(100000, '['), 1, earlier},
    };
    for (const auto& c : cases) {
        LauncherInfo info = earlier;
        EXPECT_EQ(ParseLauncherReply(info, c.reply), c.result) << c.name;
        EXPECT_EQ(info, c.after) << c.name;
    }
}

}  // namespace
