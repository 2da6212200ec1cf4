// Plain records in which the command handlers keep the parts of a statement
// that they have recognised. They hold text only and validate nothing. Every
// text field starts as "~", which marks a part not read yet.

#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace dbms {

// A relation name.
class PRelation {
 public:
  PRelation() = default;
  explicit PRelation(std::string name) : name(std::move(name)) {}

  void setPRelation(std::string name) { this->name = std::move(name); }
  std::string getName() const { return name; }

 private:
  std::string name = "~";
};

// One attribute as declared or named in a statement.
class PAttribute {
 public:
  void setPAttributeName(std::string name) { this->name = std::move(name); }
  void setPAttributeType(std::string type) { this->type = std::move(type); }
  // Nothing sets the flag back to false.
  void setPAttributeKey() { key = true; }
  void setPAttributeSize(int32_t size) { this->size = size; }

  std::string getPAttribute() const { return name; }
  std::string getPAttributeType() const { return type; }
  bool getPAttributeKey() const { return key; }
  int32_t getPAttributeSize() const { return size; }

 private:
  std::string name = "~";
  std::string type = "~";
  bool key = false;
  int32_t size = 0;  // the declared width
};

// One operand of a condition.
class POperand {
 public:
  void setPOperand(std::string operand) { this->operand = std::move(operand); }
  std::string getPOperand() const { return operand; }

 private:
  std::string operand = "~";
};

// One comparison operator.
class POp {
 public:
  void setPOp(std::string op) { this->op = std::move(op); }
  std::string getPOp() const { return op; }

 private:
  std::string op = "~";
};

// One condition: operand, operator, operand.
class PComparison {
 public:
  // Takes its parts in reading order, which is not the order of the fields.
  void setPComparison(std::string left, std::string op, std::string right) {
    leftOperand.setPOperand(std::move(left));
    this->op.setPOp(std::move(op));
    rightOperand.setPOperand(std::move(right));
  }

  std::string getLeftOperand() const { return leftOperand.getPOperand(); }
  std::string getOp() const { return op.getPOp(); }
  std::string getRightOperand() const { return rightOperand.getPOperand(); }

 private:
  POp op;
  POperand leftOperand;
  POperand rightOperand;
};

}  // namespace dbms

// Callers written before the namespace name these without it.
using dbms::PAttribute;
using dbms::PComparison;
using dbms::POp;
using dbms::POperand;
using dbms::PRelation;
