/*
 * Runs one lesson operation per call and turns its report, or the exception that stopped it, into
 * a view of plain strings, rows and flags. The three entry points share one path: read the class
 * from the store, give it to the lesson code, convert the report. All of this happens inside
 * Refusing, so a std::exception from any of these steps reaches the dialog as refusal text.
 * Nothing is kept between calls.
 */
#include "server/console/app/lesson_tools.h"

#include <optional>
#include <stdexcept>

#include "server/admin/lesson_commands.h"
#include "server/lessons/collect.h"
#include "server/lessons/handout.h"
#include "server/versions/size_text.h"

namespace zavu {
namespace {

std::optional<std::string> Optional(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

PlacementView Show(const PlacementReport& report) {
    PlacementView view;
    for (const PlacementLine& line : PlacementLines(report)) {
        // Students whose work was not placed keep their row too, with ok false and the reason as
        // its text.
        view.rows.push_back({line.student, line.text, line.kind == PlacementLine::Kind::kPlaced});
    }
    view.total = PlacementTotal(report);
    view.complete = report.Complete();
    return view;
}

// Runs `work`; a refusal (nothing changed) becomes its text.
template <class View, class Work>
View Refusing(Work work) {
    // This view is returned only after an exception. The work fills a view of its own, so a
    // refusal comes back without half-built rows and with complete still false.
    View view;
    try {
        return work();
    } catch (const LessonRefusal& e) {
        view.refusal = LessonRefusalText(e);
        // Only CollectView has choices; the requires test drops the assignment when View is
        // PlacementView, which would not compile otherwise.
        if constexpr (requires { view.choices; }) view.choices = e.choices();
    } catch (const std::exception& e) {
        view.refusal = e.what();
    }
    return view;
}

}  // namespace

PlacementView HandOutToClass(TZavuDiskDb& db, const std::string& group, const std::string& source,
                             const std::string& as) {
    return Refusing<PlacementView>(
        [&] { return Show(HandOut(ReadClassRoom(db, group), source, Optional(as))); });
}

PlacementView ReturnToClass(TZavuDiskDb& db, const std::string& group,
                            const std::string& collection, const std::string& as) {
    return Refusing<PlacementView>(
        [&] { return Show(ReturnWork(ReadClassRoom(db, group), collection, Optional(as))); });
}

CollectView CollectFromClass(TZavuDiskDb& db, const std::string& group, const std::string& folder,
                             const std::string& deadline, bool zip, std::time_t now) {
    return Refusing<CollectView>([&] {
        const ClassRoom room = ReadClassRoom(db, group);
        CollectOptions options;
        options.now = now;
        options.zip = zip;
        options.words = LessonSummaryWords();
        // Read before Collect runs, so an exception over the typed deadline ends the call with
        // nothing collected.
        if (!deadline.empty()) options.deadline = ReadDeadline(deadline, now);
        options.dir = StoredCollectDir(db, room);
        const CollectReport report = Collect(room, folder, options);

        CollectView view;
        view.collection = report.collection;
        view.rows = SummaryTable(report.students, options.deadline, options.words, SizeText);
        for (const CollectedStudent& s : report.students) {
            // Any state other than kHandedIn counts as missing. There is no entry for the header
            // that opens rows.
            view.missing.push_back(s.state != CollectedStudent::State::kHandedIn);
        }
        view.problems = CollectProblems(report);
        view.total = CollectTotal(report);
        // The path stays empty both when no zip was made and when writing it failed.
        if (report.archive && report.archive->ok()) view.archive = report.archive->archive;
        view.complete = report.Complete();
        return view;
    });
}

}  // namespace zavu
