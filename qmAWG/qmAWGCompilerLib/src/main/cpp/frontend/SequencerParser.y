/* The grammar of the sequencer language: an LALR(1) parser with default reductions and no
   error recovery, so the first syntax error ends the parse. The rules are numbered in the
   comments (1 is bison's own $accept rule); their order fixes the parser's tables and with
   them the expected-token lists of the error messages, so do not reorder them. Neither
   may the order of the token declarations change: it gives the token codes the scanner
   returns and the order of the names in "expecting ..." lists. */

%require "3.8"
%define api.prefix {qmseq}
%define api.pure full
%define api.value.type {quelmar::sequencer_scanner_detail::TokenValue}
%define parse.error verbose
%param {quelmar::sequencer_scanner_detail::ParseContext& context}
%start translation_unit

/* The dangling else and the case labels with or without a statement; every conflict is
   meant to shift. */
%expect 66

%code requires {
#include "SequencerParserContext.h"
}

%code provides {
namespace quelmar {
namespace sequencer_scanner_detail {
/// Runs the generated parser over the scanner in context: 0 accepted, 1 syntax error or
/// aborted by the scanner, 2 stack exhausted.
int runSequencerParser(ParseContext& context);
}  // namespace sequencer_scanner_detail
}  // namespace quelmar
}

%code {

// The stack never moves: exceptions from the node makers may then leave the parser
// without leaking it. The bound is the language's nesting limit ("memory exhausted").
#define YYINITDEPTH quelmar::sequencer_scanner_detail::kParserStackDepth
#define YYMAXDEPTH quelmar::sequencer_scanner_detail::kParserStackDepth

namespace quelmar {
namespace sequencer_parser_detail {

using sequencer_scanner_detail::ParseContext;
using sequencer_scanner_detail::TokenValue;

inline Expression::Ptr_t node(Expression::Ptr_t* slot) { return slot ? *slot : Expression::Ptr_t(); }

inline void markAssigned(Expression::Ptr_t* target) {
  if (target && *target) (*target)->access = EXPRESSION_ACCESS_WRITE;
}

}  // namespace sequencer_parser_detail
}  // namespace quelmar

using quelmar::sequencer_parser_detail::node;
using quelmar::sequencer_parser_detail::markAssigned;

static int qmseqlex(QMSEQSTYPE* value, quelmar::sequencer_scanner_detail::ParseContext& context) {
  return context.nextToken(value);
}

static void qmseqerror(quelmar::sequencer_scanner_detail::ParseContext& context, const char* message) {
  context.reportSyntaxError(message);
}

#define KEEP(expr) context.keep(expr)
#define OP(k) quelmar::OperatorType::k
}

%token END 0 "$end"
%token <number> CONSTANT
%token <text> IDENTIFIER STRING_LITERAL
%token INC_OP DEC_OP LSH_OP RSH_OP LE_OP GE_OP EQ_OP NE_OP AND_OP OR_OP
%token MUL_ASSIGN DIV_ASSIGN MOD_ASSIGN ADD_ASSIGN SUB_ASSIGN LSH_ASSIGN RSH_ASSIGN
%token AND_ASSIGN XOR_ASSIGN OR_ASSIGN
%token KW_CONST KW_CVAR KW_STRING KW_VAR KW_VOID KW_WAVE
%token KW_CASE KW_DEFAULT KW_IF KW_ELSE KW_SWITCH KW_WHILE KW_DO KW_FOR
%token KW_CONTINUE KW_BREAK KW_RETURN KW_REPEAT
/* The '.' the scanner produces belongs to no rule; messages name it "$undefined". */
%token UNDEFINED_DOT 46 "$undefined"

%type <node> primary_expression postfix_expression argument_expression_list
%type <node> unary_expression multiplicative_expression additive_expression
%type <node> shift_expression relational_expression equality_expression and_expression
%type <node> exclusive_or_expression inclusive_or_expression logical_and_expression
%type <node> logical_or_expression conditional_expression assignment_expression expression
%type <node> constant_expression declaration init_declarator_list init_declarator
%type <node> type_specifier declarator function_declarator parameter_list
%type <node> parameter_declaration identifier initializer statement unlabeled_statement
%type <node> labeled_statement compound_statement compound_body statement_list
%type <node> expression_statement selection_statement iteration_statement jump_statement
%type <node> translation_unit external_declaration_list external_declaration
%type <node> function_definition

%%

primary_expression
  : identifier                               /* 2 */
  | CONSTANT                                 /* 3 */ { $$ = KEEP(quelmar::makeNumber(context.site(), $1)); }
  | STRING_LITERAL                           /* 4 */ { $$ = KEEP(quelmar::makeString(context.site(), $1)); }
  | '(' expression ')'                       /* 5 */ { $$ = $2; }
  ;

postfix_expression
  : primary_expression                       /* 6 */
  | postfix_expression '[' expression ']'    /* 7 */ { $$ = KEEP(quelmar::makeArray(context.site(), node($1), node($3))); }
  | postfix_expression '(' ')'               /* 8 */ { $$ = KEEP(quelmar::makeFunctionCall(context.site(), node($1), nullptr)); }
  | postfix_expression '(' argument_expression_list ')'
                                             /* 9 */ { $$ = KEEP(quelmar::makeFunctionCall(context.site(), node($1), node($3))); }
  | postfix_expression INC_OP                /* 10 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), nullptr, OP(OP_INC))); }
  | postfix_expression DEC_OP                /* 11 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), nullptr, OP(OP_DEC))); }
  ;

argument_expression_list
  : assignment_expression                    /* 12 */
  | argument_expression_list ',' assignment_expression
                                             /* 13 */ { $$ = KEEP(quelmar::makeArgList(context.site(), node($1), node($3))); }
  ;

unary_expression
  : postfix_expression                       /* 14 */
  | INC_OP unary_expression                  /* 15 */ { $$ = KEEP(quelmar::makeOperator(context.site(), nullptr, node($2), OP(OP_INC))); }
  | DEC_OP unary_expression                  /* 16 */ { $$ = KEEP(quelmar::makeOperator(context.site(), nullptr, node($2), OP(OP_DEC))); }
  | '-' unary_expression                     /* 17 */ { $$ = KEEP(quelmar::makeCommand(context.site(), quelmar::eNEG, {node($2)})); }
  | '+' unary_expression                     /* 18 */ { $$ = KEEP(quelmar::makeCommand(context.site(), quelmar::ePOS, {node($2)})); }
  | '~' unary_expression                     /* 19 */ { $$ = KEEP(quelmar::makeCommand(context.site(), quelmar::eINV, {node($2)})); }
  | '!' unary_expression                     /* 20 */ { $$ = KEEP(quelmar::makeCommand(context.site(), quelmar::eNOT, {node($2)})); }
  ;

multiplicative_expression
  : unary_expression                         /* 21 */
  | multiplicative_expression '*' unary_expression
                                             /* 22 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_MUL))); }
  | multiplicative_expression '/' unary_expression
                                             /* 23 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_DIV))); }
  | multiplicative_expression '%' unary_expression
                                             /* 24 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_MOD))); }
  ;

additive_expression
  : multiplicative_expression                /* 25 */
  | additive_expression '+' multiplicative_expression
                                             /* 26 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_ADD))); }
  | additive_expression '-' multiplicative_expression
                                             /* 27 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_SUB))); }
  ;

shift_expression
  : additive_expression                      /* 28 */
  | shift_expression LSH_OP additive_expression
                                             /* 29 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_LSHIFT))); }
  | shift_expression RSH_OP additive_expression
                                             /* 30 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_RSHIFT))); }
  ;

relational_expression
  : shift_expression                         /* 31 */
  | relational_expression '<' shift_expression
                                             /* 32 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_LT))); }
  | relational_expression '>' shift_expression
                                             /* 33 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_GT))); }
  | relational_expression LE_OP shift_expression
                                             /* 34 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_LE))); }
  | relational_expression GE_OP shift_expression
                                             /* 35 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_GE))); }
  ;

equality_expression
  : relational_expression                    /* 36 */
  | equality_expression EQ_OP relational_expression
                                             /* 37 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_EQ))); }
  | equality_expression NE_OP relational_expression
                                             /* 38 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_NE))); }
  ;

and_expression
  : equality_expression                      /* 39 */
  | and_expression '&' equality_expression   /* 40 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_BITAND))); }
  ;

exclusive_or_expression
  : and_expression                           /* 41 */
  | exclusive_or_expression '^' and_expression
                                             /* 42 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_BITXOR))); }
  ;

inclusive_or_expression
  : exclusive_or_expression                  /* 43 */
  | inclusive_or_expression '|' exclusive_or_expression
                                             /* 44 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_BITOR))); }
  ;

logical_and_expression
  : inclusive_or_expression                  /* 45 */
  | logical_and_expression AND_OP inclusive_or_expression
                                             /* 46 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_AND))); }
  ;

logical_or_expression
  : logical_and_expression                   /* 47 */
  | logical_or_expression OR_OP logical_and_expression
                                             /* 48 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_OR))); }
  ;

conditional_expression
  : logical_or_expression                    /* 49 */
  | logical_or_expression '?' expression ':' conditional_expression
                                             /* 50 */ { $$ = KEEP(quelmar::makeCondExpr(context.site(), node($1), node($3), node($5))); }
  ;

assignment_expression
  : conditional_expression                   /* 51 */
  | unary_expression '=' assignment_expression
                                             /* 52 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_ASSIGN))); markAssigned($1); }
  | unary_expression ADD_ASSIGN assignment_expression
                                             /* 53 */ { $$ = KEEP(quelmar::makeCompoundAssignment(context.site(), node($1), node($3), OP(OP_ADD))); markAssigned($1); }
  | unary_expression SUB_ASSIGN assignment_expression
                                             /* 54 */ { $$ = KEEP(quelmar::makeCompoundAssignment(context.site(), node($1), node($3), OP(OP_SUB))); markAssigned($1); }
  | unary_expression MUL_ASSIGN assignment_expression
                                             /* 55 */ { $$ = KEEP(quelmar::makeCompoundAssignment(context.site(), node($1), node($3), OP(OP_MUL))); markAssigned($1); }
  | unary_expression DIV_ASSIGN assignment_expression
                                             /* 56 */ { $$ = KEEP(quelmar::makeCompoundAssignment(context.site(), node($1), node($3), OP(OP_DIV))); markAssigned($1); }
  | unary_expression MOD_ASSIGN assignment_expression
                                             /* 57 */ { $$ = KEEP(quelmar::makeCompoundAssignment(context.site(), node($1), node($3), OP(OP_MOD))); markAssigned($1); }
  | unary_expression AND_ASSIGN assignment_expression
                                             /* 58 */ { $$ = KEEP(quelmar::makeCompoundAssignment(context.site(), node($1), node($3), OP(OP_BITAND))); markAssigned($1); }
  | unary_expression XOR_ASSIGN assignment_expression
                                             /* 59 */ { $$ = KEEP(quelmar::makeCompoundAssignment(context.site(), node($1), node($3), OP(OP_BITXOR))); markAssigned($1); }
  | unary_expression OR_ASSIGN assignment_expression
                                             /* 60 */ { $$ = KEEP(quelmar::makeCompoundAssignment(context.site(), node($1), node($3), OP(OP_BITOR))); markAssigned($1); }
  | unary_expression LSH_ASSIGN assignment_expression
                                             /* 61 */ { $$ = KEEP(quelmar::makeCompoundAssignment(context.site(), node($1), node($3), OP(OP_LSHIFT))); markAssigned($1); }
  | unary_expression RSH_ASSIGN assignment_expression
                                             /* 62 */ { $$ = KEEP(quelmar::makeCompoundAssignment(context.site(), node($1), node($3), OP(OP_RSHIFT))); markAssigned($1); }
  ;

expression
  : assignment_expression                    /* 63 */
  ;

constant_expression
  : conditional_expression                   /* 64 */
  ;

declaration
  : type_specifier init_declarator_list ';'  /* 65 */ { $$ = KEEP(quelmar::setDeclarationType(context.site(), node($2), node($1), false)); }
  ;

init_declarator_list
  : init_declarator                          /* 66 */
  | init_declarator_list ',' init_declarator /* 67 */ { $$ = KEEP(quelmar::makeDeclList(context.site(), node($1), node($3))); }
  ;

init_declarator
  : declarator                               /* 68 */
  | declarator '=' initializer               /* 69 */ { $$ = KEEP(quelmar::makeOperator(context.site(), node($1), node($3), OP(OP_ASSIGN))); markAssigned($1); }
  ;

type_specifier
  : KW_VOID                                  /* 70 */ { $$ = KEEP(quelmar::makeVarType(context.site(), quelmar::VAR_TYPE_VOID)); }
  | KW_VAR                                   /* 71 */ { $$ = KEEP(quelmar::makeVarType(context.site(), quelmar::VAR_TYPE_VAR)); }
  | KW_STRING                                /* 72 */ { $$ = KEEP(quelmar::makeVarType(context.site(), quelmar::VAR_TYPE_STRING)); }
  | KW_CONST                                 /* 73 */ { $$ = KEEP(quelmar::makeVarType(context.site(), quelmar::VAR_TYPE_CONST)); }
  | KW_CVAR                                  /* 74 */ { $$ = KEEP(quelmar::makeVarType(context.site(), quelmar::VAR_TYPE_CVAR)); }
  | KW_WAVE                                  /* 75 */ { $$ = KEEP(quelmar::makeVarType(context.site(), quelmar::VAR_TYPE_WAVE)); }
  ;

declarator
  : identifier                               /* 76 */
  | declarator '[' constant_expression ']'   /* 77 */ { $$ = KEEP(quelmar::makeArray(context.site(), node($1), node($3))); }
  | declarator '[' ']'                       /* 78 */ { $$ = KEEP(quelmar::makeArray(context.site(), node($1), nullptr)); }
  ;

function_declarator
  : declarator '(' parameter_list ')'        /* 79 */ { $$ = KEEP(quelmar::makeFunctionCall(context.site(), node($1), node($3))); }
  | declarator '(' ')'                       /* 80 */ { $$ = KEEP(quelmar::makeFunctionCall(context.site(), node($1), nullptr)); }
  ;

parameter_list
  : parameter_declaration                    /* 81 */
  | parameter_list ',' parameter_declaration /* 82 */ { $$ = KEEP(quelmar::makeParamList(context.site(), node($1), node($3))); }
  ;

parameter_declaration
  : type_specifier declarator                /* 83 */ { $$ = KEEP(quelmar::setDeclarationType(context.site(), node($2), node($1), false)); }
  | type_specifier                           /* 84 */
  ;

identifier
  : IDENTIFIER                               /* 85 */ { $$ = KEEP(quelmar::makeVariable(context.site(), $1)); }
  ;

initializer
  : assignment_expression                    /* 86 */
  ;

statement
  : labeled_statement                        /* 87 */
  | unlabeled_statement                      /* 88 */
  ;

unlabeled_statement
  : compound_statement                       /* 89 */
  | expression_statement                     /* 90 */
  | selection_statement                      /* 91 */
  | iteration_statement                      /* 92 */
  | jump_statement                           /* 93 */
  ;

labeled_statement
  : KW_CASE constant_expression ':' unlabeled_statement
                                             /* 94 */ { $$ = KEEP(quelmar::makeCase(context.site(), node($2), node($4))); }
  | KW_DEFAULT ':' unlabeled_statement       /* 95 */ { $$ = KEEP(quelmar::makeCase(context.site(), nullptr, node($3))); }
  | KW_CASE constant_expression ':'          /* 96 */ { $$ = KEEP(quelmar::makeCase(context.site(), node($2), nullptr)); }
  | KW_DEFAULT ':'                           /* 97 */ { $$ = KEEP(quelmar::makeCase(context.site(), nullptr, nullptr)); }
  ;

compound_statement
  : '{' '}'                                  /* 98 */ { $$ = nullptr; }
  | '{' compound_body '}'                    /* 99 */ { $$ = $2; }
  ;

compound_body
  : declaration                              /* 100 */
  | statement                                /* 101 */
  | compound_body declaration                /* 102 */ { $$ = KEEP(quelmar::makeStmtList(context.site(), node($1), node($2))); }
  | compound_body statement                  /* 103 */ { $$ = KEEP(quelmar::makeStmtList(context.site(), node($1), node($2))); }
  ;

statement_list
  : statement                                /* 104 */
  | statement_list statement                 /* 105 */ { $$ = KEEP(quelmar::makeStmtList(context.site(), node($1), node($2))); }
  ;

expression_statement
  : ';'                                      /* 106 */ { $$ = nullptr; }
  | expression ';'                           /* 107 */ { $$ = $1; }
  ;

selection_statement
  : KW_IF '(' expression ')' statement       /* 108 */ { $$ = KEEP(quelmar::makeIf(context.site(), node($3), node($5))); }
  | KW_IF '(' expression ')' statement KW_ELSE statement
                                             /* 109 */ { $$ = KEEP(quelmar::makeIfElse(context.site(), node($3), node($5), node($7))); }
  | KW_SWITCH '(' expression ')' statement   /* 110 */ { $$ = KEEP(quelmar::makeSwitch(context.site(), node($3), node($5))); }
  ;

iteration_statement
  : KW_WHILE '(' expression ')' statement    /* 111 */ { $$ = KEEP(quelmar::makeWhile(context.site(), node($3), node($5))); }
  | KW_DO statement KW_WHILE '(' expression ')' ';'
                                             /* 112 */ { $$ = KEEP(quelmar::makeDoWhile(context.site(), node($5), node($2))); }
  | KW_FOR '(' declaration expression_statement ')' statement
                                             /* 113 */ { $$ = KEEP(quelmar::makeFor(context.site(), node($3), node($4), nullptr, node($6))); }
  | KW_FOR '(' expression_statement expression_statement ')' statement
                                             /* 114 */ { $$ = KEEP(quelmar::makeFor(context.site(), node($3), node($4), nullptr, node($6))); }
  | KW_FOR '(' declaration expression_statement expression ')' statement
                                             /* 115 */ { $$ = KEEP(quelmar::makeFor(context.site(), node($3), node($4), node($5), node($7))); }
  | KW_FOR '(' expression_statement expression_statement expression ')' statement
                                             /* 116 */ { $$ = KEEP(quelmar::makeFor(context.site(), node($3), node($4), node($5), node($7))); }
  | KW_REPEAT '(' expression ')' statement   /* 117 */ { $$ = KEEP(quelmar::makeRepeat(context.site(), node($3), node($5))); }
  ;

jump_statement
  : KW_CONTINUE ';'                          /* 118 */ { $$ = KEEP(quelmar::makeCommand(context.site(), quelmar::eCONTINUE)); }
  | KW_BREAK ';'                             /* 119 */ { $$ = KEEP(quelmar::makeCommand(context.site(), quelmar::eBREAK)); }
  | KW_RETURN ';'                            /* 120 */ { $$ = KEEP(quelmar::makeCommand(context.site(), quelmar::eRETURN)); }
  | KW_RETURN expression ';'                 /* 121 */ { $$ = KEEP(quelmar::makeCommand(context.site(), quelmar::eRETURN, {node($2)})); }
  ;

translation_unit
  : %empty                                   /* 122 */ { $$ = nullptr; }
  | external_declaration_list                /* 123 */ { $$ = $1; context.root = node($1); }
  ;

external_declaration_list
  : external_declaration                     /* 124 */
  | external_declaration_list external_declaration
                                             /* 125 */ { $$ = KEEP(quelmar::makeStmtList(context.site(), node($1), node($2))); }
  ;

external_declaration
  : function_definition                      /* 126 */
  | declaration                              /* 127 */
  | statement_list                           /* 128 */
  ;

function_definition
  : type_specifier function_declarator compound_statement
                                             /* 129 */ { $$ = KEEP(quelmar::makeFunction(context.site(), node($2), node($3), node($1))); }
  ;

%%

namespace quelmar {
namespace sequencer_scanner_detail {

int runSequencerParser(ParseContext& context) { return qmseqparse(context); }

}  // namespace sequencer_scanner_detail
}  // namespace quelmar
