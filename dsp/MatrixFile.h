// Mixing matrices as text: one row per line (output channel), one coefficient per input
// channel, separated by blanks. A coefficient is a number ("%lf", starting with a digit or '-')
// with an optional suffix: i or j make it imaginary, k makes it negative imaginary.
#pragma once

#include <complex>
#include <cstdio>
#include <string>
#include <vector>

using MatrixRow = std::vector<std::complex<float>>;
using Matrix = std::vector<MatrixRow>;

Matrix parseMatrix(FILE* fp);
Matrix loadMatrixFile(const std::wstring& path);
// Finds "matrix/<name>.txt" in ~/.lorv, then in the user's configuration folder
// ($XDG_CONFIG_HOME or ~/.config) under lorv, then in the program's folder.
Matrix loadMatrixPreset(const std::wstring& name);
