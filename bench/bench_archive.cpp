#include "BenchApplication.h"
#include "BenchContainerApp.h"

#include "tasks/ExportTask.h"
#include "tasks/ImportTask.h"
#include "tasks/TaskManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <vector>

extern char **environ;

using namespace corvane;
using bench::median;

namespace {

// A tree of files spread over folders, each file between `smallest` and
// `largest` bytes (evenly).
struct Sizes {
    int folders;
    int files;
    qint64 smallest;
    qint64 largest;
    int rounds;
};

// Many small files: 40,000 of 50 to 2,000 bytes in 200 folders, where the
// cost of each entry counts; the quick run a hundredth of them.
Sizes smallFiles()
{
    return bench::quick() ? Sizes{10, 400, 50, 2000, 1} : Sizes{200, 40000, 50, 2000, 7};
}

// A few big files: 8 of 300 MB in one folder, where the copy of the bytes
// counts; the quick run two of 4 MB.
Sizes bigFiles()
{
    constexpr qint64 mb = 1000 * 1000;
    return bench::quick() ? Sizes{1, 2, 4 * mb, 4 * mb, 1} : Sizes{1, 8, 300 * mb, 300 * mb, 5};
}

// A data container whose Documents folder holds the tree.
struct ArchiveTree {
    Sizes size;
    // Tasks run as the program runs them: held by a task manager, which
    // hears each of their updates.
    std::shared_ptr<TaskManager> manager = TaskManager::make();
    QTemporaryDir dir;
    bench::ContainerApp app{dir.isValid() ? dir.path() : QString(), "com.example.big", "Big"};
    std::shared_ptr<Application> application = app.application;
    std::shared_ptr<Container> container = app.container;
    qint64 bytes = 0;
    QString problem;

    explicit ArchiveTree(Sizes sizes) : size(sizes)
    {
        if (!dir.isValid()) {
            problem = "cannot make a temporary folder: " + dir.errorString();
            return;
        }
        std::mt19937 random(29);
        std::uniform_int_distribution<qint64> length(size.smallest, size.largest);
        // Files are cut from a random block at random offsets, so that no
        // two begin alike.
        QByteArray block(1 << 20, '\0');
        for (char &byte : block)
            byte = char(random());
        for (int i = 0; i < size.files && problem.isEmpty(); ++i) {
            const QString folder = documents() + QString("/d%1").arg(i % size.folders);
            QDir().mkpath(folder);
            QFile file(folder + QString("/f%1.bin").arg(i));
            if (!file.open(QIODevice::WriteOnly)) {
                problem = "cannot write " + file.fileName() + ": " + file.errorString();
                break;
            }
            qint64 left = length(random);
            bytes += left;
            for (qint64 offset = random() % 4096; left > 0 && problem.isEmpty();) {
                const qint64 piece = std::min<qint64>(left, block.size() - offset);
                if (file.write(block.constData() + offset, piece) != piece)
                    problem = "cannot write " + file.fileName() + ": " + file.errorString();
                left -= piece;
                offset = 0;
            }
        }
    }

    // Every folder, the files and Documents itself.
    qint64 entries() const { return size.files + size.folders + 1; }
    QString documents() const { return app.data + "/Documents"; }
    QString path(const QString &relative) const { return dir.path() + "/" + relative; }
};

// Wall-clock time and the user and system time spent on it.
struct Times {
    double wall = 0;
    double user = 0;
    double system = 0;
};

double seconds(const timeval &time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// The task's time, on this thread, where the task body runs.
Times timeHere(const std::function<void()> &work)
{
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    const auto start = std::chrono::steady_clock::now();
    work();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_THREAD, &after);
    return {wall, seconds(after.ru_utime) - seconds(before.ru_utime),
            seconds(after.ru_stime) - seconds(before.ru_stime)};
}

// Runs a tool to its end, adding its times to `times`.
std::optional<QString> runTool(const std::vector<QByteArray> &arguments, Times &times)
{
    std::vector<char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return QString("cannot start %1").arg(arguments[0].constData());
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return QString("cannot wait for %1").arg(arguments[0].constData());
    times.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    times.user += seconds(usage.ru_utime);
    times.system += seconds(usage.ru_stime);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return std::nullopt;
    QByteArray line;
    for (const QByteArray &argument : arguments)
        line += argument + ' ';
    return QString::fromLocal8Bit(line) + "failed";
}

// `cp -a` of a tree, then a write-out of its file system, as the tasks
// write out what they copied.
std::optional<QString> copyTree(const QString &from, const QString &to, Times &times)
{
    if (auto problem = runTool({"cp", "-a", QFile::encodeName(from), QFile::encodeName(to)}, times))
        return problem;
    return runTool({"sync", "-f", QFile::encodeName(to)}, times);
}

std::optional<QString> taskProblem(const Task &task, qint64 entries, const char *what)
{
    if (!task.hasFailed() && !task.isCancelled() && task.completedCount() == entries)
        return std::nullopt;
    return QString("the %1 copied %2 of %3 entries and ended with “%4”")
        .arg(what)
        .arg(task.completedCount())
        .arg(entries)
        .arg(task.localisedDetailDescription().value_or(""));
}

// What earlier steps left to write out is not counted against the next one,
// nor what they left in memory: the trees named (below the temporary folder)
// are dropped from the page cache, so that each step of the export starts
// with the same memory free whichever went first.
std::optional<QString> settle(const ArchiveTree &tree, const QStringList &dropped = {})
{
    Times ignored;
    if (auto problem = runTool({"sync", "-f", QFile::encodeName(tree.dir.path())}, ignored))
        return problem;
    for (const QString &folder : dropped) {
        QDirIterator files(tree.path(folder), QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const int fd = ::open(QFile::encodeName(files.next()).constData(),
                                  O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            }
        }
    }
    return std::nullopt;
}

struct Figures {
    std::vector<Times> copies, exports, archiveCopies, imports;
};

// One round: the export against `cp -a` of the same folders and a sync, and
// the import into the emptied container against `cp -a` of the archive's
// folders and a sync, one after the other; every other round the task goes
// first, so that neither always finds the caches as the other left them.
std::optional<QString> round(ArchiveTree &tree, Figures &figures, bool taskFirst)
{
    const QUrl archive = QUrl::fromLocalFile(tree.path("Big.xcappdata"));
    const QStringList outputs{"copy", "Big.xcappdata"};
    const auto copyData = [&]() -> std::optional<QString> {
        Times copy;
        if (auto problem = settle(tree, outputs))
            return problem;
        if (auto problem = copyTree(tree.app.data, tree.path("copy"), copy))
            return problem;
        figures.copies.push_back(copy);
        return std::nullopt;
    };
    const auto exportData = [&]() -> std::optional<QString> {
        auto exporter = std::make_shared<ExportTask>(tree.application);
        tree.manager->add(exporter);
        if (auto problem = settle(tree, outputs))
            return problem;
        figures.exports.push_back(timeHere([&] { exporter->run({tree.container}, archive); }));
        tree.manager->remove(exporter);
        return taskProblem(*exporter, tree.entries(), "export");
    };
    for (int step = 0; step < 2; ++step)
        if (auto problem = (step == 0) == taskFirst ? exportData() : copyData())
            return problem;
    QDir(tree.path("copy")).removeRecursively();

    // Each writes into the container just emptied, as ext4 is slower to
    // make files where a large tree was just deleted; whichever goes second
    // leaves the tree there for the next round (cp -a keeps what the import
    // keeps).
    QDir(tree.documents()).removeRecursively();
    const auto copyArchive = [&]() -> std::optional<QString> {
        Times copy;
        if (auto problem = settle(tree))
            return problem;
        if (auto problem =
                copyTree(tree.path("Big.xcappdata/AppData/Documents"), tree.documents(), copy))
            return problem;
        figures.archiveCopies.push_back(copy);
        return std::nullopt;
    };
    const auto importData = [&]() -> std::optional<QString> {
        auto importer = std::make_shared<ImportTask>(tree.application);
        tree.manager->add(importer);
        if (auto problem = settle(tree))
            return problem;
        figures.imports.push_back(timeHere([&] { importer->run({tree.container}, archive); }));
        tree.manager->remove(importer);
        return taskProblem(*importer, tree.entries(), "import");
    };
    for (int step = 0; step < 2; ++step) {
        if (step == 1)
            QDir(tree.documents()).removeRecursively();
        if (auto problem = (step == 0) == taskFirst ? importData() : copyArchive())
            return problem;
    }
    QDir(tree.path("Big.xcappdata")).removeRecursively();
    return std::nullopt;
}

double medianOf(const std::vector<Times> &times, double Times::*field)
{
    std::vector<double> values;
    for (const Times &time : times)
        values.push_back(time.*field);
    return median(values);
}

// Each task against `cp -a` and `sync -f` of the same tree, measured in the
// same run: medians of wall-clock time (ms), their ratio, and the user and
// system time of each (ms).
void runRounds(benchmark::State &state, const Sizes &sizes)
{
    ArchiveTree tree(sizes);
    if (!tree.problem.isEmpty())
        return state.SkipWithError(tree.problem.toUtf8().constData());
    Figures figures;
    for (auto _ : state) {
        for (int i = 0; i < tree.size.rounds; ++i) {
            if (auto problem = round(tree, figures, i % 2 == 1))
                return state.SkipWithError(problem->toUtf8().constData());
        }
    }
    const auto ms = [](const std::vector<Times> &times, double Times::*field) {
        return medianOf(times, field) * 1e3;
    };
    state.counters["MB"] = double(tree.bytes) / 1e6;
    state.counters["cp_ms"] = ms(figures.copies, &Times::wall);
    state.counters["export_ms"] = ms(figures.exports, &Times::wall);
    state.counters["export_ratio"] =
        medianOf(figures.exports, &Times::wall) / medianOf(figures.copies, &Times::wall);
    state.counters["cp_user_ms"] = ms(figures.copies, &Times::user);
    state.counters["export_user_ms"] = ms(figures.exports, &Times::user);
    state.counters["cp_sys_ms"] = ms(figures.copies, &Times::system);
    state.counters["export_sys_ms"] = ms(figures.exports, &Times::system);
    state.counters["cp_archive_ms"] = ms(figures.archiveCopies, &Times::wall);
    state.counters["import_ms"] = ms(figures.imports, &Times::wall);
    state.counters["import_ratio"] =
        medianOf(figures.imports, &Times::wall) / medianOf(figures.archiveCopies, &Times::wall);
    state.counters["import_user_ms"] = ms(figures.imports, &Times::user);
    state.counters["cp_archive_user_ms"] = ms(figures.archiveCopies, &Times::user);
    state.counters["cp_archive_sys_ms"] = ms(figures.archiveCopies, &Times::system);
    state.counters["import_sys_ms"] = ms(figures.imports, &Times::system);
}

void BM_SmallFilesAgainstCopy(benchmark::State &state)
{
    runRounds(state, smallFiles());
}
BENCHMARK(BM_SmallFilesAgainstCopy)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BigFilesAgainstCopy(benchmark::State &state)
{
    runRounds(state, bigFiles());
}
BENCHMARK(BM_BigFilesAgainstCopy)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
