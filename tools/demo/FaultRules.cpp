/*
 * Keeps one fault per URL path behind a mutex: Set adds or replaces it, Take hands out a copy and
 * uses up one of its times, and KindNamed gives nullopt for an unknown name.
 */
#include "FaultRules.h"

std::optional<Fault::Kind> Fault::KindNamed(const std::string& name)
{
    static const std::map<std::string, Kind> kinds {
        {"status", Kind::Status},         {"drop", Kind::Drop},
        {"stall", Kind::Stall},           {"wrong-bytes", Kind::WrongBytes},
        {"ignore-range", Kind::IgnoreRange}, {"chunked", Kind::Chunked},
        {"redirect", Kind::Redirect},     {"short", Kind::Short},
    };
    const auto found = kinds.find(name);
    return found == kinds.end() ? std::nullopt : std::optional(found->second);
}

void FaultRules::Set(const std::string& path, const Fault& fault)
{
    const std::lock_guard lock(m_mutex);
    m_rules[path] = fault;
}

void FaultRules::Clear()
{
    const std::lock_guard lock(m_mutex);
    m_rules.clear();
}

std::optional<Fault> FaultRules::Take(const std::string& path)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_rules.find(path);
    if (found == m_rules.end())
        return std::nullopt;
    // Copied before the count changes, as erase ends the stored one. With times 2, the first
    // request leaves 1 and the second erases the rule.
    const Fault fault = found->second;
    ++m_applied;
    if (fault.times == 1)
        m_rules.erase(found);
    else if (fault.times > 1)
        --found->second.times;
    return fault;
}

uint64_t FaultRules::Applied() const
{
    const std::lock_guard lock(m_mutex);
    return m_applied;
}
