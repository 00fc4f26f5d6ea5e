// The tiny app the framework benchmark starts: it does nothing and exits.
int main() {
    return 0;
}
