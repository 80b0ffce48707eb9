// The Machines row over a real Prometheus server holding 50 machines (one node exporter scraped as
// 50 targets), a down target, the exporter read directly and a source nobody answers at: the lines,
// their scrolling, a machine's details with its history, the settings' sources; rendered in both
// themes (VIGIL_GALLERY_DIR, else $TMPDIR/vigil-gallery/Vigil_Today).

#include <QScrollBar>

#include <cstdio>

#include "Vigil_Today/CPUMemoryTestSupport.h"
#include "collectors/MachineSourceSettings.h"
#include "details/MachineDetailsView.h"
#include "rows/MachineLine.h"
#include "rows/MachinesRowViewController.h"
#include "settings/MachineSourcesSection.h"
#include "support/PrometheusPrograms.h"
#include "support/QtTestApp.h"
#include "support/TempFolder.h"
#include "system/Machines.h"
#include "themes/Theme.h"

namespace vigil {
namespace {

using namespace std::chrono_literals;

// Runs Qt's events and the main queue until the condition holds.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::seconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        test::waitUntil(condition, 30ms);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void save(QWidget& widget, const QString& name) {
    QCoreApplication::processEvents();
    const QString path =
        test::galleryDir("Vigil_Today") + QStringLiteral("/") + name + QStringLiteral(".png");
    ASSERT_TRUE(test::render(widget).save(path)) << qPrintable(path);
    std::printf("gallery: %s\n", qPrintable(path));
}

TEST(MachinesRow, FiftyMachinesScrollAndOneOpensItsDetailsWithHistory) {
    test::qtApp();
    for (const char* program : {test::kNodeExporter, test::kPrometheus})
        if (access(program, X_OK) != 0)
            GTEST_SKIP() << program << " is not installed (scripts/install-deps installs it)";
    test::TempFolder folder;
    auto exporter = test::startNodeExporter(folder.path());
    ASSERT_TRUE(exporter->listening());
    std::string targets;
    for (int i = 1; i <= 50; ++i)
        targets += "      - targets: ['" + exporter->address() + "']\n        labels: {instance: " +
                   (i == 1 ? std::string("a-server-with-a-name-too-long-for-the-panel") : "m") +
                   std::to_string(100 + i) + "}\n";
    const int closedPort = test::freeLoopbackPort();
    auto prometheus = test::startPrometheus(
        folder.path(),
        "  - job_name: fleet\n    static_configs:\n" + targets +
            "  - job_name: gone\n    static_configs:\n      - targets: ['127.0.0.1:" +
            std::to_string(closedPort) + "']\n",
        "5s");
    ASSERT_TRUE(prometheus->listening(60s));

    MachineSourceConfig server, direct, nobody;
    server.kind = MachineSourceConfig::Kind::prometheus;
    server.url = "http://" + prometheus->address();
    server.rateWindow = "30s";
    direct.url = "http://" + exporter->address() + "/metrics";
    nobody.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/metrics";
    Machines machines({server, direct, nobody}, 1s);
    test::TempDefaults store;
    ThemeManager themes(store.defaults);
    MachinesRowViewController row(machines, themes);
    QWidget panel;
    panel.setFixedWidth(320);
    auto* layout = new QVBoxLayout(&panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row.view());
    panel.show();

    auto fleetUp = [&] {
        auto listed = machines.machines();
        return listed.size() == 53 && listed[1].figures.processorBusy &&
               listed[51].figures.uploadRate;
    };
    ASSERT_TRUE(pumpUntil(fleetUp, 90s));
    row.update();
    QCoreApplication::processEvents();
    auto lines = row.lines();
    ASSERT_EQ(lines.size(), 53u);
    EXPECT_EQ(row.scrollArea()->height(),
              MachinesRowViewController::kVisibleLines * MachinesRowViewController::kLineHeight);
    EXPECT_GT(row.scrollArea()->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(lines[0]->figures()->text().startsWith(QStringLiteral("Down · never answered")));
    EXPECT_TRUE(lines[1]->figures()->text().startsWith(QStringLiteral("CPU ")));
    char host[256] = {};
    gethostname(host, sizeof host);
    EXPECT_EQ(lines[1]->name()->text(), QString::fromLatin1(host));
    EXPECT_EQ(lines[52]->figures()->text(), QStringLiteral("Unreachable · never answered"));

    test::click(*lines[2], QPointF(20, 10));
    ASSERT_TRUE(row.details()->isVisible());
    EXPECT_TRUE(row.details()->figures()->text().contains(QStringLiteral("Processor: ")));
    // 5 minutes: this server is young, and its first seconds may not hold two points yet; the
    // range is asked again (as a click on it does) until they are there.
    MachineHistoryChart& chart = *row.details()->chart();
    row.details()->ranges()->segment(0)->click();
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (chart.message() == QStringLiteral("No history in this range"))
                row.details()->ranges()->segment(0)->click();
            return chart.points().size() >= 2;
        },
        60s))
        << qPrintable(chart.message());
    for (int theme : {0, 1}) {
        themes.setActiveTheme(themes.themeAt(theme));
        themes.activeTheme().updateBackgroundColor(&panel);
        panel.setAutoFillBackground(true);
        QPalette palette = panel.palette();
        palette.setColor(QPalette::Window,
                         themes.activeTheme().backgroundColor.value_or(QColor(236, 240, 241)));
        panel.setPalette(palette);
        save(panel, theme ? QStringLiteral("machines-dark") : QStringLiteral("machines-light"));
    }
    test::click(*lines[2], QPointF(20, 10));
    EXPECT_FALSE(row.details()->isVisible());
    panel.hide();
    machines.stop();

    // The settings' sources: added and removed through the section, kept in the settings file.
    MachineSourcesSection section(store.defaults);
    std::vector<MachineSourceConfig> heard;
    section.onSourcesChanged = [&](std::vector<MachineSourceConfig> sources) { heard = sources; };
    section.reload();
    section.url->setText(QStringLiteral("http://vigil:secret@buildbox:9100/metrics"));
    section.add->click();
    section.url->setText(QStringLiteral("not a url"));
    section.add->click();
    ASSERT_EQ(machineSources(store.defaults).size(), 1u);
    EXPECT_EQ(machineSources(store.defaults)[0].credentials.password, "secret");
    EXPECT_EQ(section.sources->item(0)->text(),
              QStringLiteral("http://vigil@buildbox:9100/metrics"));
    ASSERT_EQ(heard.size(), 1u);
    section.sources->setCurrentRow(0);
    section.remove->click();
    EXPECT_TRUE(machineSources(store.defaults).empty());
    EXPECT_EQ(section.sources->count(), 0);
}

}  // namespace
}  // namespace vigil
