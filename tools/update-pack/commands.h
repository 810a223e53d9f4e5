// The commands of update-pack: each takes the words after its name.
#pragma once

namespace pack {

int Usage();

int Create(int argc, char** argv);
int Info(int argc, char** argv);
int Verify(int argc, char** argv);
int Extract(int argc, char** argv);
int Keygen(int argc, char** argv);
int Sign(int argc, char** argv);
int Check(int argc, char** argv);

}  // namespace pack
