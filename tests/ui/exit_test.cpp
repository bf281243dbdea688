// The program's exit status, observed from outside: the test binary runs the
// whole program in a child process and ends it the named way.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

namespace {

TEST(ExitStatus, ZeroWhicheverWayTheWindowCloses) {
    for (const char* how : {"button", "close"}) {
        SCOPED_TRACE(how);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--exit-child=") + how});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForFinished(60000)) << "the program did not end";
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
    }
}

}  // namespace
