// The kill harness's workloads. A workload prepares a round's folder,
// gives the command line of a child process that writes until it is
// killed, and checks the invariants once it was: the kill, seed and report
// loop (mata_e_confere.cpp) is the same for every workload.
//
// To add one: derive from CargaDeTrabalho and list it in cargas.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kv::crash {

// The line a child prints (on stdout) once it starts writing; the random
// delay before the kill counts from it.
inline constexpr const char* kLinhaInicio = "INICIO";

// One kill.
struct Rodada {
  std::uint64_t semente = 0;
  std::filesystem::path pasta;     // this round's own folder, empty at first
  std::filesystem::path programa;  // the harness itself, for children in workload mode
};

struct Conferencia {
  std::vector<std::string> falhas;  // empty: every invariant holds
  std::vector<std::string> reparos; // repairs the engine journaled while opening
};

class CargaDeTrabalho {
 public:
  virtual ~CargaDeTrabalho() = default;

  virtual std::string Nome() const = 0;
  // Fills the round's folder (copies of the fixtures, ...).
  virtual void Prepara(const Rodada& rodada) = 0;
  // The child's command line. It prints kLinhaInicio, then writes until
  // killed.
  virtual std::vector<std::string> ComandoFilho(const Rodada& rodada) const = 0;
  // The kill comes at a random moment up to this long after kLinhaInicio.
  virtual std::chrono::milliseconds AtrasoMaximo() const = 0;
  // After the kill: the invariants, as failure lines.
  virtual Conferencia Confere(const Rodada& rodada) = 0;
  // Workloads whose child is the harness itself (`--filho NAME`): the
  // child's work. Never returns normally.
  virtual int ExecutaFilho(const Rodada& rodada);
};

// Every workload, in a fixed order.
std::vector<std::unique_ptr<CargaDeTrabalho>> Cargas();

}  // namespace kv::crash
