// QeltManagerHelper: the login item that starts the manager.
#include "launcher/helper_app.h"

int main() { return launcher::runHelper(); }
