// The app of quillrun's accounting runs: it waits until the session ends it.
#include <unistd.h>

int main() {
    for (;;) {
        pause();
    }
}
