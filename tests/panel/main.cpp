// The panel's Qt Test programs, one QApplication for all of them.
#include <QApplication>

int runLineRasterTests(int argc, char** argv);
int runSurfaceTests(int argc, char** argv);
int runPanelTests(int argc, char** argv);
int runControlsTests(int argc, char** argv);
int runSetsViewTests(int argc, char** argv);
int runTrustTests(int argc, char** argv);
int runLoginTests(int argc, char** argv);
int runStationTests(int argc, char** argv);

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Mirovandel"));
    int failed = 0;
    failed += runLineRasterTests(argc, argv);
    failed += runSurfaceTests(argc, argv);
    failed += runPanelTests(argc, argv);
    failed += runControlsTests(argc, argv);
    failed += runSetsViewTests(argc, argv);
    failed += runTrustTests(argc, argv);
    failed += runLoginTests(argc, argv);
    failed += runStationTests(argc, argv);
    return failed == 0 ? 0 : 1;
}
