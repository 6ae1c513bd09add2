// Entry point; the start-up sequence lives in the application object.
int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    return 0;
}
