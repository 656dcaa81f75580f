#pragma once
// An office page closed while its list is read on a worker: the worker's answer must find
// nothing of the page left to fill, and must show nothing.
#include <QtTest>

#include <memory>

class AskUser;
class WorkflowService;

// Three pages of `Page`, each deleted while its refresh still reads (at once, then after 1 and
// 2 ms); then the workers are given time to answer.
template <typename Page>
void dropPagesWhileReading(WorkflowService* service, AskUser* ask)
{
    for (int round = 0; round < 3; ++round) {
        auto page = std::make_unique<Page>(service, nullptr, ask);
        page->refresh();
        QVERIFY(page->isReading());
        if (round > 0)
            QTest::qWait(round);
        page.reset();
    }
    QTest::qWait(20);
}
