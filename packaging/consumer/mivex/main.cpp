// Runs one task on a Mivex thread pool and waits for it through an event:
// proves that the installed headers compile on their own and that the
// installed library links and runs.
#include <mivex/mivex.h>

#include <cstdio>

namespace {

class Signal : public ThreadLib::TaskObject {
public:
    explicit Signal(ThreadLib::Event& done) : m_done(done) {}
    void OnRunTask() override { m_done.SetEvent(); }

private:
    ThreadLib::Event& m_done;
};

}  // namespace

int main() {
    ThreadLib::Event done(false, true);
    Signal task(done);
    ThreadLib::ThreadPool pool;
    if (!pool.RunTask(&task) || task.WaitTaskFinish(10000) != 1 || !done.WaitEvent(0)) {
        std::puts("mivex consumer: the task did not run");
        return 1;
    }
    std::puts("mivex consumer: ok");
    return 0;
}
