// The loader program: everything happens in MyApp and the windows it opens.
#include "app/my_app.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv)
{
    g_program_args.assign(argv, argv + argc);
    int rc = wxEntry(argc, argv);
    // A start that found a running loader and let it come forward did what
    // the user asked for.
    return g_bHandedOver ? 0 : rc;
}
