#include "ServiceReplies.h"

#include "JsonText.h"
#include "Utf8.h"

#include <optional>

namespace {

// The members of a reply's "result" object read as text. Every field is read before anything is
// stored, so a reply with one unusable field changes nothing.
class ReplyFields final {
public:
    ReplyFields() = default;
    ReplyFields(const ReplyFields&) = delete;
    ReplyFields& operator=(const ReplyFields&) = delete;

    // False when the reply is not JSON or its root or "result" is not an object. A missing
    // "result" reads as one without members.
    bool Parse(std::string_view reply)
    {
        if (!json_text::Parse(json_text::UpToFirstNul(reply), m_root) || !m_root.isObject())
            return false;
        const Json::Value* result = json_text::Member(m_root, "result");
        m_result = result ? result : &m_absent;
        return !result || result->isObject();
    }

    std::string Text(std::string_view key, const char* whenAbsent)
    {
        const Json::Value* value = json_text::Member(*m_result, key);
        if (!value)
            return whenAbsent;
        std::optional<std::string> text = json_text::AsText(*value);
        if (!text) {
            m_usable = false;
            return {};
        }
        return std::move(*text);
    }

    // False when a field read so far holds an array or an object.
    bool Usable() const { return m_usable; }

private:
    Json::Value m_root;
    const Json::Value m_absent;
    const Json::Value* m_result = &m_absent;
    bool m_usable = true;
};

}  // namespace

int ParseVehicleReply(VehicleInfo& info, std::string_view reply)
{
    ReplyFields fields;
    if (!fields.Parse(reply))
        return 1;
    const std::string res = fields.Text("res", "N");
    std::string car = fields.Text("car", "");
    std::string ver = fields.Text("ver", "");
    std::string host = fields.Text("host", "");
    std::string src = fields.Text("src", "");
    std::string fsc = fields.Text("fsc", "N");
    std::string fscdir = fields.Text("fscdir", "");
    const std::string date = fields.Text("date", "");
    if (!fields.Usable())
        return 1;
    if (res == "N")
        return -1;

    info.car = std::move(car);
    info.ver = std::move(ver);
    info.host = std::move(host);
    info.src = std::move(src);
    info.fsc = std::move(fsc);
    if (info.fsc == "Y")
        info.fscdir = std::move(fscdir);
    // The date is the one field sent as display text in UTF-8; a malformed byte is replaced so
    // that it never reaches a window.
    info.date = RepairUtf8(date);
    return 0;
}

int ParseLauncherReply(LauncherInfo& info, std::string_view reply)
{
    ReplyFields fields;
    if (!fields.Parse(reply))
        return 1;
    const std::string res = fields.Text("res", "N");
    std::string host = fields.Text("host", "");
    std::string src = fields.Text("src", "");
    std::string fileName = fields.Text("file_name", "");
    std::string ver = fields.Text("ver", "");
    std::string date = fields.Text("date", "");
    std::string force = fields.Text("force", "");
    if (!fields.Usable())
        return 1;
    if (res == "N")
        return -1;

    info.host = std::move(host);
    info.src = std::move(src);
    info.file_name = std::move(fileName);
    info.ver = std::move(ver);
    info.date = std::move(date);
    info.force = std::move(force);
    return 0;
}
