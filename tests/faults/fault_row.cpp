/*
 * Builds a row, judges it against its claims and prints rows as a Markdown table. The judging sits
 * in one place: the table calls it afresh for each row that ran, so what it prints and what the
 * test expects come from the same checks. A skipped row is neither judged nor given figures.
 */
#include "tests/faults/fault_row.h"

#include <cstdio>

namespace faults {
namespace {

std::string figure(const std::optional<long>& value) { return value ? std::to_string(*value) : "-"; }

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

FaultRow FaultRow::named(std::string faultClass, std::string state, double boundSeconds) {
    FaultRow row;
    row.faultClass = std::move(faultClass);
    row.state = std::move(state);
    row.boundSeconds = boundSeconds;
    return row;
}

std::vector<std::string> FaultRow::broken() const {
    std::vector<std::string> claims;
    if (!skipped.empty()) return claims;
    // Figures keep their defaults when a scenario stops early, so this claim can come with others,
    // such as the host not coming through.
    if (!trouble.empty()) claims.push_back("the fault was not injected: " + trouble);
    if (doubles != 0) claims.push_back(std::to_string(doubles) + " answered twice");
    if (losses != 0) claims.push_back(std::to_string(losses) + " never answered");
    // Answers past the first are left out of this sum: 48 answered and 2 lost add up to 50
    // pending.
    if (answered + losses != pending) claims.push_back("answers do not add up to the requests");
    if (worstSeconds > boundSeconds) claims.push_back("took " + seconds(worstSeconds) + " s, bound " + seconds(boundSeconds) + " s");
    if (!hostAlive) claims.push_back("the host did not come through");
    // Judged only when both counts were taken, and only for growth: with 20 before and 3 by
    // design, 23 passes and 24 breaks the claim.
    if (fdsBefore && fdsAfter && *fdsAfter > *fdsBefore + fdsOpenedByDesign)
        claims.push_back("descriptors " + figure(fdsBefore) + " -> " + figure(fdsAfter));
    if (rssBeforeKiB && rssAfterKiB && *rssAfterKiB > *rssBeforeKiB + kResidentSlackKiB)
        claims.push_back("resident KiB " + figure(rssBeforeKiB) + " -> " + figure(rssAfterKiB));
    if (canaryFound) claims.push_back("the canary token was written out");
    return claims;
}

void printTable(std::ostream& out, const std::vector<FaultRow>& rows) {
    out << "| class | state | pending | answered | doubles | losses | worst s | bound s | host | fds | RSS KiB | canary |\n"
        << "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const auto& row : rows) {
        out << "| " << row.faultClass << " | " << row.state << " | ";
        if (!row.skipped.empty()) {
            // The reason and nine empty cells fill the ten columns after class and state.
            out << "skipped: " << row.skipped << " | | | | | | | | | |\n";
            continue;
        }
        // One measured side is enough to show the pair, as in "20 -> -".
        const auto fds = row.fdsBefore || row.fdsAfter
                             ? figure(row.fdsBefore ? std::optional<long>(*row.fdsBefore) : std::nullopt) + " -> " +
                                   figure(row.fdsAfter ? std::optional<long>(*row.fdsAfter) : std::nullopt)
                             : std::string("-");
        const auto rss = row.rssBeforeKiB || row.rssAfterKiB
                             ? figure(row.rssBeforeKiB) + " -> " + figure(row.rssAfterKiB)
                             : std::string("-");
        out << row.pending << " | " << row.answered << " | " << row.doubles << " | " << row.losses << " | "
            << seconds(row.worstSeconds) << " | " << seconds(row.boundSeconds) << " | "
            << (row.hostAlive ? "ok" : "FAILED") << " | " << fds << " | " << rss << " | "
            << (row.canaryFound ? "FOUND" : "absent") << " |";
        const auto claims = row.broken();
        for (const auto& claim : claims) out << " " << claim << ";";
        out << "\n";
    }
}

}  // namespace faults
